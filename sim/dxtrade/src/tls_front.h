#pragma once
// The simulator's HTTPS/WSS side: a TLS listener on 127.0.0.1 with a
// self-signed certificate made at start (in memory, never written to disk)
// that hands every decrypted connection to the plain HTTP listener. A client
// that checks certificates by the usual rules refuses it, which is what the
// tests of "no insecure fallback" need.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "talvex/error.h"

namespace talvex::sim {

class TlsFront {
 public:
  // Listens on 127.0.0.1:port (0: ephemeral) on `io`; connections go to
  // 127.0.0.1:backend_port once their TLS handshake succeeded.
  static Result<std::unique_ptr<TlsFront>> start(boost::asio::io_context& io, uint16_t port,
                                                 uint16_t backend_port);
  ~TlsFront();
  TlsFront(const TlsFront&) = delete;
  TlsFront& operator=(const TlsFront&) = delete;

  uint16_t port() const;
  // The certificate in PEM form.
  std::string certificate_pem() const;
  // Why each failed handshake failed, in order ("http request" when a
  // client spoke plain HTTP to the TLS port).
  std::vector<std::string> handshake_errors() const;
  // Handshakes begun (failed or not).
  uint64_t handshakes() const;
  // Stops listening; open connections end with the io_context.
  void close();

 private:
  struct Impl;
  explicit TlsFront(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace talvex::sim
