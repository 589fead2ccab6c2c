#include "ws.h"

#include <poll.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include <openssl/ssl.h>

#include <fmt/format.h>
#include <boost/asio/buffer.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace talvex::dxtrade::ws {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kAtmosphereQuery =
    "/client/connector?X-Atmosphere-tracking-id=0&X-Atmosphere-Framework=2.3.2-javascript"
    "&X-Atmosphere-Transport=websocket&X-Atmosphere-TrackMessageSize=true"
    "&Content-Type=text%2Fx-gwt-rpc%3B+charset%3DUTF-8&X-atmo-protocol=true&sessionState=dx-new&guest-mode="
    "false";

// Connecting, the TLS handshake and the upgrade together may take this long.
constexpr auto kOpenTimeout = std::chrono::seconds(30);
// How long closing waits for the peer's answer to our close frame.
constexpr auto kCloseTimeout = std::chrono::seconds(2);

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::unexpected<Error> build_failure(std::string_view reason) {
  return fail(Error::websocket(fmt::format("Failed to build WS request: {}", reason)));
}

// The upgrade request's headers, in the order the platform's own client
// sends them. The key is the one the WebSocket client generated.
void write_upgrade_headers(websocket::request_type& request, const std::string& host,
                           const std::string& cookie, const std::string& origin) {
  std::string key(request[beast::http::field::sec_websocket_key]);
  request.clear();
  request.insert("Host", host);
  request.insert("Cookie", cookie);
  request.insert("Origin", origin);
  request.insert("Connection", "Upgrade");
  request.insert("Upgrade", "websocket");
  request.insert("Sec-WebSocket-Version", "13");
  request.insert("Sec-WebSocket-Key", key);
}

// The outcome of one asynchronous step, shared with the step's completion
// handler: a handler that runs after its step was abandoned still writes to
// live memory.
struct StepOutcome {
  bool done = false;
  error_code error;
  tcp::resolver::results_type endpoints;
};

struct StepHandler {
  std::shared_ptr<StepOutcome> outcome;
  template <class... Ignored>
  void operator()(error_code error, Ignored&&...) const {
    outcome->error = error;
    outcome->done = true;
  }
};

// A channel over plain TCP or TLS. Every network step is an asynchronous
// operation run on the channel's own io_context by the owning thread, so
// that each wait has a bound; a read that outlives its wait stays pending
// and completes in a later read, so no message is cut.
template <bool Tls>
class BasicChannel final : public Channel {
 public:
  using NextLayer = std::conditional_t<Tls, beast::ssl_stream<beast::tcp_stream>, beast::tcp_stream>;

  BasicChannel() requires(!Tls) : ws_(io_) {}
  explicit BasicChannel(std::shared_ptr<asio::ssl::context> context) requires Tls
      : context_(std::move(context)),
        ws_(io_, *context_) {}

  ~BasicChannel() override {
    error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
    io_.restart();
    io_.poll();
  }

  websocket::stream<NextLayer>& stream() { return ws_; }
  asio::io_context& io() { return io_; }

  // Starts one operation with start(StepHandler) and runs it until it
  // completes or the deadline passes; a late operation is abandoned by
  // closing the socket and reports timed_out.
  template <class Start>
  std::shared_ptr<StepOutcome> run_step(Clock::time_point deadline, Start&& start) {
    auto outcome = std::make_shared<StepOutcome>();
    start(StepHandler{outcome});
    io_.restart();
    while (!outcome->done && io_.run_one_until(deadline) > 0) {
    }
    if (!outcome->done) {
      error_code ignored;
      beast::get_lowest_layer(ws_).socket().close(ignored);
      io_.restart();
      io_.poll();
      outcome->error = asio::error::timed_out;
    }
    return outcome;
  }

  ReadResult read(std::chrono::milliseconds limit) override {
    if (!read_pending_) {
      read_pending_ = true;
      read_done_ = false;
      frame_ = {};  // a frame not handed over (a binary one) is dropped
      frame_buffer_.emplace(frame_);
      ws_.async_read(*frame_buffer_, [this](error_code error, size_t) {
        read_error_ = error;
        read_done_ = true;
      });
    }
    io_.restart();
    if (limit.count() <= 0) {
      io_.poll();
    } else {
      io_.run_for(std::min(limit, read_timeout()));
    }
    if (!read_done_) return {ReadResult::Kind::Timeout, {}};
    read_pending_ = false;
    if (read_error_ == websocket::error::closed) return {ReadResult::Kind::Close, {}};
    if (read_error_) return {ReadResult::Kind::Error, read_error_.message()};
    if (!ws_.got_text()) return {ReadResult::Kind::Other, {}};
    // The frame is handed over as it was read, without a copy: a big one (a
    // snapshot of thousands of orders) is not kept until the next read.
    return {ReadResult::Kind::Text, std::exchange(frame_, {})};
  }

  int native_fd() override { return beast::get_lowest_layer(ws_).socket().native_handle(); }

  void close() override {
    if (closed_) return;
    closed_ = true;
    run_step(Clock::now() + kCloseTimeout,
             [&](StepHandler handler) { ws_.async_close(websocket::close_reason{}, std::move(handler)); });
  }

 private:
  asio::io_context io_;
  std::shared_ptr<asio::ssl::context> context_;  // outlives the TLS stream that uses it
  websocket::stream<NextLayer> ws_;
  // The frame being read, and the buffer the read grows it through (made
  // anew for each read, as it keeps the text's size).
  std::string frame_;
  std::optional<asio::dynamic_string_buffer<char, std::char_traits<char>, std::allocator<char>>>
      frame_buffer_;
  bool read_pending_ = false;
  bool read_done_ = false;
  error_code read_error_;
  bool closed_ = false;
};

using PlainChannel = BasicChannel<false>;
using TlsChannel = BasicChannel<true>;

template <class Channel>
Result<void> connect_tcp(Channel& channel, const ChannelAddress& address, Clock::time_point deadline) {
  tcp::resolver resolver(channel.io());
  auto resolved = channel.run_step(deadline, [&](StepHandler handler) {
    resolver.async_resolve(address.host, address.port,
                           [handler](error_code error, tcp::resolver::results_type endpoints) {
                             handler.outcome->endpoints = std::move(endpoints);
                             handler(error);
                           });
  });
  if (resolved->error) return fail(Error::websocket(resolved->error.message()));
  auto& socket = beast::get_lowest_layer(channel.stream()).socket();
  auto connected = channel.run_step(deadline, [&](StepHandler handler) {
    asio::async_connect(socket, resolved->endpoints, std::move(handler));
  });
  if (connected->error) return fail(Error::websocket(connected->error.message()));
  error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  return {};
}

template <class Channel>
Result<void> upgrade(Channel& channel, const ChannelAddress& address, std::string_view base_url,
                     std::string_view cookie_header, Clock::time_point deadline) {
  auto& ws = channel.stream();
  ws.set_option(websocket::stream_base::decorator(
      [host = address.host_header, cookie = std::string(cookie_header), origin = std::string(base_url)](
          websocket::request_type& request) { write_upgrade_headers(request, host, cookie, origin); }));
  auto upgraded = channel.run_step(deadline, [&](StepHandler handler) {
    ws.async_handshake(address.host_header, address.target, std::move(handler));
  });
  if (upgraded->error) return fail(Error::websocket(upgraded->error.message()));
  return {};
}

// Connects, secures (wss) and upgrades, all within one time bound.
template <bool Tls>
Result<std::unique_ptr<Channel>> connect_and_upgrade(std::unique_ptr<BasicChannel<Tls>> channel,
                                                     const ChannelAddress& address, std::string_view base_url,
                                                     std::string_view cookie_header) {
  auto deadline = Clock::now() + kOpenTimeout;
  if (auto connected = connect_tcp(*channel, address, deadline); !connected) return fail(connected.error());
  if constexpr (Tls) {
    auto& tls = channel->stream().next_layer();
    auto secured = channel->run_step(deadline, [&](StepHandler handler) {
      tls.async_handshake(asio::ssl::stream_base::client, std::move(handler));
    });
    if (secured->error) return fail(Error::websocket(secured->error.message()));
  }
  if (auto upgraded = upgrade(*channel, address, base_url, cookie_header, deadline); !upgraded) {
    return fail(upgraded.error());
  }
  return std::unique_ptr<Channel>(std::move(channel));
}

Result<std::unique_ptr<Channel>> open_channel(const ChannelAddress& address, std::string_view base_url,
                                              std::string_view cookie_header) {
  if (!address.tls)
    return connect_and_upgrade(std::make_unique<PlainChannel>(), address, base_url, cookie_header);
  // Certificates are checked against the system's trust store and the
  // host name, as every TLS client of the adapter does.
  auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  error_code error;
  context->set_default_verify_paths(error);
  if (error) return fail(Error::websocket(error.message()));
  context->set_verify_mode(asio::ssl::verify_peer);
  auto channel = std::make_unique<TlsChannel>(std::move(context));
  auto& tls = channel->stream().next_layer();
  tls.set_verify_callback(asio::ssl::host_name_verification(address.host));
  if (!SSL_set_tlsext_host_name(tls.native_handle(), address.host.c_str())) {
    return fail(Error::websocket("TLS: cannot set the server name"));
  }
  return connect_and_upgrade(std::move(channel), address, base_url, cookie_header);
}

enum class PhaseEnd { AccountsSeen, Deadline, ChannelEnded };

// Reads until the deadline, applying every message to the state. The
// first phase ends early when an accounts message arrives.
PhaseEnd read_phase(Handshake& handshake, Clock::duration length, bool first_phase) {
  auto deadline = Clock::now() + length;
  while (Clock::now() < deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    auto result = handshake.channel->read(std::max(left, std::chrono::milliseconds(1)));
    switch (result.kind) {
      case ReadResult::Kind::Timeout:
      case ReadResult::Kind::Other:
        continue;
      case ReadResult::Kind::Close:
      case ReadResult::Kind::Error:
        return PhaseEnd::ChannelEnded;
      case ReadResult::Kind::Text:
        break;
    }
    auto frame = parse_atmosphere_frame(result.text);
    if (frame.tracking_id && (first_phase || handshake.tracking_id.empty())) {
      handshake.tracking_id = std::move(*frame.tracking_id);
    }
    bool accounts = false;
    for (auto& message : frame.messages) {
      accounts = accounts || std::holds_alternative<AccountList>(message);
      apply_message(handshake.state, std::move(message));
    }
    if (first_phase && accounts) return PhaseEnd::AccountsSeen;
  }
  return PhaseEnd::Deadline;
}

// How often the reader thread looks at the channel the receiver reads:
// traffic left unread at two looks in a row, with no read by the receiver
// between them, makes the thread read it until the receiver is back.
constexpr auto kLookEvery = std::chrono::milliseconds(50);

// The streaming channel, read by whoever holds `reading`: the receiver
// (through ChannelPump) while it waits, the reader thread while the
// receiver stays away.
struct SharedChannel {
  explicit SharedChannel(std::unique_ptr<Channel> open)
      : channel(std::move(open)),
        fd(channel->native_fd()),
        last_message(Clock::now().time_since_epoch().count()) {}

  void note_message() {
    last_message.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
  }
  Clock::time_point last_message_at() const {
    return Clock::time_point(Clock::duration(last_message.load(std::memory_order_relaxed)));
  }

  // The platform closed the channel or a read failed: the thread closes it.
  void end() {
    std::lock_guard lock(ended_mutex);
    ended = true;
    ended_changed.notify_all();
  }

  std::unique_ptr<Channel> channel;
  const int fd;
  std::mutex reading;
  std::atomic<uint64_t> receiver_reads{0};
  std::atomic<bool> receiver_waiting{false};  // the receiver found the thread reading
  std::atomic<Clock::rep> last_message;
  std::mutex ended_mutex;
  std::condition_variable ended_changed;
  bool ended = false;
};

enum class ReadOutcome { Open, Ended, Refused };

// Reads the channel: with no limit what has arrived, else until the first
// message or the limit. Every message becomes broker events handed to `send`,
// which says false when they could not be taken (Refused).
template <class Send>
ReadOutcome read_ready(SharedChannel& shared, std::chrono::milliseconds limit, Send&& send) {
  for (;;) {
    auto result = shared.channel->read(limit);
    switch (result.kind) {
      case ReadResult::Kind::Timeout:
        return ReadOutcome::Open;
      case ReadResult::Kind::Other:
        continue;
      case ReadResult::Kind::Close:
      case ReadResult::Kind::Error:
        shared.end();
        return ReadOutcome::Ended;
      case ReadResult::Kind::Text:
        break;
    }
    shared.note_message();
    bool taken = true;
    for (auto& message : parse_atmosphere_frame(result.text).messages) {
      for (auto& event : into_broker_events(std::move(message))) taken = send(std::move(event)) && taken;
    }
    if (!taken) return ReadOutcome::Refused;
    if (limit.count() > 0) return ReadOutcome::Open;
  }
}

// The receiver's side: every read takes what has arrived, without waiting.
class ChannelPump final : public Pump<BrokerEvent> {
 public:
  explicit ChannelPump(std::shared_ptr<SharedChannel> shared) : shared_(std::move(shared)) {}

  int fd() const override { return shared_->fd; }

  bool pump(const std::function<void(BrokerEvent&&)>& send) override {
    std::unique_lock lock(shared_->reading, std::try_to_lock);
    if (!lock) {
      shared_->receiver_waiting.store(true);
      return true;
    }
    shared_->receiver_reads.fetch_add(1, std::memory_order_relaxed);
    auto taken = [&](BrokerEvent&& event) {
      send(std::move(event));
      return true;
    };
    return read_ready(*shared_, std::chrono::milliseconds(0), taken) != ReadOutcome::Ended;
  }

 private:
  std::shared_ptr<SharedChannel> shared_;
};

bool readable(int fd) {
  pollfd ready{fd, POLLIN, 0};
  return ::poll(&ready, 1, 0) == 1;
}

// The reader thread's side: heartbeats, and reading while the receiver is
// away. Returns when the channel ended or the receiver is gone.
class ChannelWatch {
 public:
  ChannelWatch(SharedChannel& shared, const Sender<BrokerEvent>& sender)
      : shared_(shared), sender_(sender), quiet_since_(Clock::now()) {}

  void run() {
    while (look()) {
    }
    std::lock_guard lock(shared_.reading);
    shared_.channel->close();
  }

 private:
  // One look, after waiting kLookEvery; false to end.
  bool look() {
    {
      std::unique_lock lock(shared_.ended_mutex);
      if (shared_.ended_changed.wait_for(lock, kLookEvery, [&] { return shared_.ended; })) return false;
    }
    if (!sender_.receiver_alive() || !heartbeat_if_quiet()) return false;
    const uint64_t reads = shared_.receiver_reads.load();
    const bool unread = readable(shared_.fd);
    const bool left_unread = unread && unread_before_ && reads == reads_before_;
    unread_before_ = unread;
    reads_before_ = reads;
    return !left_unread || read_while_away();
  }

  // A Heartbeat once the channel has been quiet for the read time-out.
  bool heartbeat_if_quiet() {
    const auto now = Clock::now();
    quiet_since_ = std::max(quiet_since_, shared_.last_message_at());
    if (now - quiet_since_ < shared_.channel->read_timeout()) return true;
    quiet_since_ = now;
    return sender_.send(Heartbeat{});
  }

  // Reads the channel, sending what arrives, until the receiver comes to
  // read it again; the receiver does not watch it meanwhile.
  bool read_while_away() {
    std::unique_lock lock(shared_.reading, std::try_to_lock);
    if (!lock) return true;  // the receiver is reading after all
    sender_.watch_pump(false);
    shared_.receiver_waiting.store(false);
    auto taken = [&](BrokerEvent&& event) { return sender_.send(std::move(event)); };
    bool going = true;
    while (going && !shared_.receiver_waiting.load()) {
      going = read_ready(shared_, kLookEvery, taken) == ReadOutcome::Open && sender_.receiver_alive() &&
              heartbeat_if_quiet();
    }
    // An ended channel stays unwatched: its socket would wake the receiver
    // for ever.
    if (going) sender_.watch_pump(true);
    return going;
  }

  SharedChannel& shared_;
  const Sender<BrokerEvent>& sender_;
  Clock::time_point quiet_since_;
  bool unread_before_ = false;
  uint64_t reads_before_ = 0;
};

}  // namespace

Result<ChannelAddress> channel_address(std::string_view base_url) {
  ChannelAddress address;
  std::string mapped =
      replace_all(replace_all(std::string(base_url), "https://", "wss://"), "http://", "ws://");
  address.url = mapped + std::string(kAtmosphereQuery);
  size_t scheme_end = mapped.find("://");
  if (scheme_end == std::string::npos) return build_failure(fmt::format("no scheme in URL {}", mapped));
  std::string_view scheme = std::string_view(mapped).substr(0, scheme_end);
  if (scheme != "ws" && scheme != "wss")
    return build_failure(fmt::format("unsupported URL scheme {}", scheme));
  address.tls = scheme == "wss";

  std::string_view rest = std::string_view(mapped).substr(scheme_end + 3);
  size_t slash = rest.find('/');
  address.host_header = std::string(rest.substr(0, slash));
  std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  address.target = std::string(path) + std::string(kAtmosphereQuery);
  if (address.host_header.empty()) return build_failure("empty host");

  std::string_view authority = address.host_header;
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  std::string_view port;
  if (authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return build_failure("unclosed IPv6 address");
    host = authority.substr(1, close - 1);
    if (close + 1 < authority.size() && authority[close + 1] == ':') port = authority.substr(close + 2);
  } else if (size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  address.host = std::string(host);
  address.port = port.empty() ? (address.tls ? "443" : "80") : std::string(port);
  return address;
}

void apply_message(AppState& state, DxTradeMessage&& message) {
  for (auto& event : into_broker_events(std::move(message))) state.apply(std::move(event));
}

Result<Handshake> handshake(std::string_view base_url, std::string_view cookie_header) {
  auto address = channel_address(base_url);
  if (!address) return fail(address.error());
  auto channel = open_channel(*address, base_url, cookie_header);
  if (!channel) return fail(channel.error());

  Handshake result{AppState{}, std::string(), std::move(*channel)};
  result.channel->set_read_timeout(std::chrono::seconds(15));
  // Each phase ends at its deadline: a read waits at most for the time the
  // phase has left, so a quiet platform does not stretch the connect.
  if (read_phase(result, std::chrono::seconds(12), true) == PhaseEnd::AccountsSeen) {
    read_phase(result, std::chrono::seconds(3), false);
  }
  return result;
}

Result<StreamStart> DxTradeStreamer::start() {
  if (!channel_) return fail(Error::websocket("the push channel was already started"));
  channel_->set_read_timeout(std::chrono::seconds(5));
  auto shared = std::make_shared<SharedChannel>(std::move(channel_));
  auto [sender, receiver] = channel<BrokerEvent>(std::make_shared<ChannelPump>(shared));
  try {
    std::thread reader([shared, sender = std::move(sender)] { ChannelWatch(*shared, sender).run(); });
    return StreamStart{std::move(receiver), std::move(reader)};
  } catch (const std::system_error& error) {
    return fail(Error::config(fmt::format("Failed to start the push channel reader: {}", error.what())));
  }
}

}  // namespace talvex::dxtrade::ws
