// TLS in front of the simulator's plain listener: handshake with a fresh
// self-signed certificate, then copy bytes both ways until either side ends.

#include "tls_front.h"

#include <utility>  // before Boost.Asio's awaitable, which uses std::exchange

#include <array>
#include <atomic>
#include <mutex>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>

// Optimizing with sanitizers, GCC 12 loses track of Asio's matched
// operator new/delete for coroutine frames and warns at each coroutine.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace talvex::sim {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// Deleters for unique_ptr, so that an early return from certificate creation or from listen()
// still frees what OpenSSL allocated.
struct FreeKey {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct FreeCertificate {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct FreeExtension {
  void operator()(X509_EXTENSION* extension) const { X509_EXTENSION_free(extension); }
};
struct FreeBio {
  void operator()(BIO* bio) const { BIO_free(bio); }
};

// A P-256 key and a one-day certificate for 127.0.0.1 and localhost, signed
// by that key itself.
Result<std::pair<std::unique_ptr<EVP_PKEY, FreeKey>, std::unique_ptr<X509, FreeCertificate>>>
self_signed_certificate() {
  std::unique_ptr<EVP_PKEY, FreeKey> key(EVP_EC_gen("P-256"));
  std::unique_ptr<X509, FreeCertificate> certificate(X509_new());
  if (!key || !certificate) return fail(Error::io("cannot create a TLS key"));
  // The version field counts from zero: 2 means X.509 v3, which the subject alternative name
  // extension needs.
  X509_set_version(certificate.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
  // Valid from a minute ago, so a client whose clock runs slightly behind does not see a
  // certificate from the future.
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -60);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 24 * 60 * 60);
  X509_set_pubkey(certificate.get(), key.get());
  X509_NAME* name = X509_get_subject_name(certificate.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"),
                             -1, -1, 0);
  // Issuer equals subject, as a self-signed certificate requires.
  X509_set_issuer_name(certificate.get(), name);
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, certificate.get(), certificate.get(), nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, FreeExtension> names(
      X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"));
  // X509_add_ext stores a copy, so `names` still frees its own. Signing comes last because the
  // signature covers every field set above.
  if (!names || X509_add_ext(certificate.get(), names.get(), -1) != 1 ||
      X509_sign(certificate.get(), key.get(), EVP_sha256()) == 0)
    return fail(Error::io("cannot sign the TLS certificate"));
  return std::pair{std::move(key), std::move(certificate)};
}

}  // namespace

// State shared by the TlsFront handle and the coroutines. Each coroutine that needs it holds a
// shared_ptr, so it outlives the handle while any of them is suspended.
struct TlsFront::Impl : std::enable_shared_from_this<Impl> {
  Impl(asio::io_context& io, uint16_t backend_port)
      : io(io),
        acceptor(io),
        context(ssl::context::tls_server),
        backend(asio::ip::make_address("127.0.0.1"), backend_port) {}

  // Needs an Impl already owned by a shared_ptr, since shared_from_this() feeds the accept loop.
  // The certificate is loaded before the port opens, so no client can connect without one being
  // ready.
  Result<void> listen(uint16_t port) {
    auto made = self_signed_certificate();
    if (!made) return fail(made.error());
    auto& [key, certificate] = *made;
    // The context takes its own references, so the local owners may free theirs on return. The key
    // goes second and is checked against the certificate.
    if (SSL_CTX_use_certificate(context.native_handle(), certificate.get()) != 1 ||
        SSL_CTX_use_PrivateKey(context.native_handle(), key.get()) != 1)
      return fail(Error::io("cannot load the TLS certificate"));
    std::unique_ptr<BIO, FreeBio> bio(BIO_new(BIO_s_mem()));
    if (bio && PEM_write_bio_X509(bio.get(), certificate.get()) == 1) {
      char* data = nullptr;
      // `data` points into the BIO's own buffer, so the text is copied out before `bio` is freed.
      long size = BIO_get_mem_data(bio.get(), &data);
      pem.assign(data, static_cast<size_t>(size));
    }

    error_code ec;
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
    acceptor.open(endpoint.protocol(), ec);
    // Each step runs only if the one before succeeded, so `ec` keeps the first failure for the
    // message below.
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return fail(Error::io(fmt::format("cannot listen on 127.0.0.1:{}: {}", port, ec.message())));
    // Read back from the socket, because with port 0 the system picks the number during bind.
    bound_port = acceptor.local_endpoint().port();
    asio::co_spawn(io, accept_loop(shared_from_this()), asio::detached);
    return {};
  }

  static asio::awaitable<void> accept_loop(std::shared_ptr<Impl> self) {
    for (;;) {
      error_code ec;
      tcp::socket socket =
          co_await self->acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      // close() aborts a pending accept; the is_open() test also catches a close that came after
      // an accept completed but before this coroutine resumed. Other errors concern one attempt,
      // and the loop goes on.
      if (ec == asio::error::operation_aborted || !self->acceptor.is_open()) co_return;
      if (ec) continue;
      // Spawned, not awaited, so a client slow in its handshake does not hold up the next accept.
      asio::co_spawn(self->io, serve(self, std::move(socket)), asio::detached);
    }
  }

  using TlsStream = ssl::stream<tcp::socket>;

  static asio::awaitable<void> serve(std::shared_ptr<Impl> self, tcp::socket socket) {
    auto client = std::make_shared<TlsStream>(std::move(socket), self->context);
    ++self->begun;
    error_code ec;
    co_await client->async_handshake(ssl::stream_base::server, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      // handshake_errors() may read the list from another thread. Returning drops the last
      // reference to the client stream, which closes its socket.
      std::lock_guard lock(self->mutex);
      self->errors.push_back(ec.message());
      co_return;
    }
    auto server = std::make_shared<tcp::socket>(self->io);
    co_await server->async_connect(self->backend, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    // Client to backend runs as its own coroutine, backend to client in this one. The references
    // passed stay valid because each copy also holds both shared_ptrs.
    asio::co_spawn(self->io, copy(*client, *server, client, server), asio::detached);
    co_await copy(*server, *client, client, server);
  }

  // Copies from `from` to `to` until either fails, then ends both
  // connections so that the copy the other way ends too.
  template <class From, class To>
  static asio::awaitable<void> copy(From& from, To& to, std::shared_ptr<TlsStream> client,
                                    std::shared_ptr<tcp::socket> server) {
    std::array<char, 16384> buffer;
    for (;;) {
      error_code ec;
      // Reads whatever has arrived, up to 16384 bytes, and async_write sends all of it before the
      // next read, so a slow receiver slows the sender. 40000 bytes take at least three passes.
      size_t size =
          co_await from.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      co_await asio::async_write(to, asio::buffer(buffer.data(), size),
                                 asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
    }
    error_code ignored;
    // Closing both sockets fails the other copy's pending read or write, so it leaves its loop and
    // closes them again, with the errors ignored.
    server->close(ignored);
    client->lowest_layer().close(ignored);
  }

  // Not owned: the io_context must outlive this object and its coroutines.
  asio::io_context& io;
  tcp::acceptor acceptor;
  ssl::context context;
  tcp::endpoint backend;
  // Written in listen() before start() returns and only read afterwards, so it needs no lock.
  std::string pem;
  uint16_t bound_port = 0;
  std::atomic<uint64_t> begun{0};
  // Guards `errors`, the one container that changes while connections are served.
  mutable std::mutex mutex;
  std::vector<std::string> errors;
};

Result<std::unique_ptr<TlsFront>> TlsFront::start(asio::io_context& io, uint16_t port,
                                                  uint16_t backend_port) {
  auto impl = std::make_shared<Impl>(io, backend_port);
  if (auto listening = impl->listen(port); !listening) return fail(listening.error());
  // The constructor is private, so make_unique cannot reach it.
  return std::unique_ptr<TlsFront>(new TlsFront(std::move(impl)));
}

TlsFront::TlsFront(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Gives up only the handle's share. The accept loop has its own, so listening goes on until
// close() or the end of the io_context.
TlsFront::~TlsFront() = default;

uint16_t TlsFront::port() const {
  return impl_->bound_port;
}
std::string TlsFront::certificate_pem() const {
  return impl_->pem;
}
std::vector<std::string> TlsFront::handshake_errors() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->errors;
}
uint64_t TlsFront::handshakes() const {
  return impl_->begun.load();
}
void TlsFront::close() {
  error_code ignored;
  // Wakes the accept loop with operation_aborted, and it returns. Connections already accepted
  // have their own coroutines and keep copying.
  impl_->acceptor.close(ignored);
}

}  // namespace talvex::sim
