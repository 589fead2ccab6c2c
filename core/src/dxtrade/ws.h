#pragma once
// The DXtrade push channel: one Atmosphere WebSocket at
// "{base_url}/client/connector". Its first seconds of traffic build the
// session's initial state; afterwards one reader thread turns every message
// into broker events.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "talvex/broker.h"
#include "talvex/channel.h"
#include "push_decoder.h"
#include "talvex/state.h"

namespace talvex::dxtrade::ws {

// Where the channel of a base URL lives.
struct ChannelAddress {
  bool tls = false;         // wss
  std::string url;          // the full ws:// or wss:// URL with the Atmosphere query
  std::string host_header;  // the base URL between "://" and the next "/"
  std::string host;         // host_header without its port (and without IPv6 brackets)
  std::string port;         // the port of host_header, else 80 or 443
  std::string target;       // path and query sent in the upgrade request
};

// "https://" → "wss://", "http://" → "ws://", then "/client/connector" and
// the Atmosphere query. A URL that cannot carry a channel fails with
// WebSocketError "Failed to build WS request: {}".
Result<ChannelAddress> channel_address(std::string_view base_url);

// What one read of the channel gave.
struct ReadResult {
  enum class Kind { Text, Close, Timeout, Other, Error };
  Kind kind = Kind::Other;
  std::string text;  // Text: the message; Error: the reason
};

// An open WebSocket. Owned by one thread at a time; not thread-safe.
class Channel {
 public:
  virtual ~Channel() = default;
  // Waits for one message, at most the read time-out (and at most `limit`;
  // a limit of zero reads only what has already arrived). A message still
  // arriving when the wait ends is kept for the next read.
  virtual ReadResult read(std::chrono::milliseconds limit) = 0;
  ReadResult read() { return read(read_timeout_); }
  // Sends a close frame without code or reason and lets go of the
  // connection; errors are ignored and the wait for the peer is bounded.
  virtual void close() = 0;
  // The socket: readable when the platform has sent something.
  virtual int native_fd() = 0;

  // Sets how long a read may wait for traffic.
  void set_read_timeout(std::chrono::seconds timeout) { read_timeout_ = timeout; }
  std::chrono::milliseconds read_timeout() const { return read_timeout_; }

 private:
  std::chrono::milliseconds read_timeout_ = std::chrono::seconds(15);
};

// The state built from the channel's first messages, the Atmosphere
// tracking id ("" when none arrived) and the open channel.
struct Handshake {
  AppState state;
  std::string tracking_id;
  std::unique_ptr<Channel> channel;
};

// Opens the channel with the given Cookie header and reads its initial
// messages: until the accounts message arrives (at most 12 s), then 3 s
// more. A channel that closes meanwhile is still returned. Failures to
// connect or upgrade: WebSocketError.
Result<Handshake> handshake(std::string_view base_url, std::string_view cookie_header);

// Applies the broker events of one message to the state, in order.
void apply_message(AppState& state, DxTradeMessage&& message);

// Holds the open channel until start() streams it: every message becomes
// broker events on the receiver it returns, and five quiet seconds (the read
// time-out) a Heartbeat. The receiver reads the channel itself while it
// waits on its wake_fd(), so that a message wakes no other thread; the
// reader thread it starts beside sends the heartbeats, and reads the
// channel while the receiver leaves it unread (for about 0.1 s: a loop busy
// or not waiting). The thread ends when the platform closes the channel, on
// a read error, or once the receiver is gone; it then closes the channel.
class DxTradeStreamer : public BrokerStreamer {
 public:
  explicit DxTradeStreamer(std::unique_ptr<Channel> channel) : channel_(std::move(channel)) {}
  Result<StreamStart> start() override;

 private:
  std::unique_ptr<Channel> channel_;
};

}  // namespace talvex::dxtrade::ws
