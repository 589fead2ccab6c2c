#include "tws/client.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <set>
#include <system_error>
#include <type_traits>

#include <fmt/format.h>

#include "tws/decoder.h"
#include "tws/pacer.h"
#include "tws/protocol.h"

namespace talvex::tws {

namespace {

// The operating system's text for an errno value ("Connection refused").
// A reset gets a lower-case lead so that callers can tell a peer that
// dropped the connection from one that never listened.
std::string os_text(int error) {
  return std::error_code(error, std::system_category()).message();
}

// TWS disconnects a client above 50 messages a second. It counts them as
// they arrive, a little after they leave and not always with the same
// delay, so the client keeps to 45 in a window a tenth longer than a
// second: no second at TWS's end then sees more than 45.
constexpr std::size_t kMessagesPerWindow = 45;
constexpr auto kPacingWindow = std::chrono::milliseconds(1100);

// How often the reader thread looks at a socket that a share's owner reads.
constexpr auto kLookEvery = std::chrono::milliseconds(50);

std::string describe_errno(int error) {
  if (error == ECONNRESET || error == EPIPE) return "connection reset by TWS (" + os_text(error) + ")";
  return os_text(error);
}

}  // namespace

namespace detail {

// The queue behind one Subscription.
struct ItemQueue {
  mutable std::mutex mutex;
  std::condition_variable ready;
  std::deque<InMessage> items;
  bool ended = false;
  std::optional<TwsError> error;
  // Set by hand_over: the items go to it rather than to a waiting thread.
  std::shared_ptr<ItemHandler> handler;
  // One run of the handler at a time, over `batch` (kept to reuse its room).
  std::mutex handling;
  ItemBatch batch;

  void push(InMessage item) {
    std::lock_guard lock(mutex);
    if (ended) return;
    items.push_back(std::move(item));
    if (!handler) ready.notify_all();
  }

  void finish(std::optional<TwsError> reason) {
    std::shared_ptr<ItemHandler> released;
    std::lock_guard lock(mutex);
    if (ended) return;
    ended = true;
    error = std::move(reason);
    released = std::move(handler);
    ready.notify_all();
  }

  bool has_handler() const {
    std::lock_guard lock(mutex);
    return handler != nullptr;
  }

  // Hands the queued items to the handler, if there are any and a handler.
  void run_handler() { run(nullptr); }

  // Makes `taker` the handler and hands it what is queued; a queue that has
  // ended keeps no handler, but what came before the end is handed over.
  void hand_over(ItemHandler taker) {
    auto shared = std::make_shared<ItemHandler>(std::move(taker));
    {
      std::lock_guard lock(mutex);
      if (!ended) {
        handler = shared;
        shared = nullptr;
      }
    }
    run(std::move(shared));
  }

  // Runs `current`, else the handler, over what is queued.
  void run(std::shared_ptr<ItemHandler> current) {
    std::lock_guard running(handling);
    {
      std::lock_guard lock(mutex);
      if (!current) current = handler;
      if (!current || items.empty()) return;
      batch.swap(items);
    }
    bool more = (*current)(batch);
    batch.clear();
    if (!more) finish(std::nullopt);
  }

  std::optional<InMessage> pop_locked() {
    if (items.empty()) return std::nullopt;
    auto item = std::move(items.front());
    items.pop_front();
    return item;
  }
};

namespace {

enum class RouteKind {
  Request,            // the answers carrying one request id
  Positions,          // position rows until the end marker
  OpenOrders,         // the all-open-orders snapshot until its end marker
  OrderUpdates,       // every order message of the session
  CancelWatch,        // statuses and notices of one order
  ManagedAccounts,    // the next account list
  MarketData,         // ticks, data types and notices of every market data line
  ConnectionNotices,  // notices not tied to a request (id -1)
  ConnectionEnd       // nothing: it only ends with the connection
};

struct Route {
  RouteKind kind;
  int id = 0;  // request id, or order id for CancelWatch
  std::shared_ptr<ItemQueue> queue;
};

int request_id_of(const InMessage& message) {
  return std::visit(
      [](const auto& m) -> int {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, AccountSummaryRow> || std::is_same_v<T, AccountSummaryEnd> ||
                      std::is_same_v<T, PnlUpdate> || std::is_same_v<T, SymbolSamples> ||
                      std::is_same_v<T, ContractDetails> || std::is_same_v<T, ContractDetailsEnd>) {
          return m.request_id;
        } else {
          return -1;
        }
      },
      message);
}

bool is_order_message(const InMessage& message) {
  return std::holds_alternative<OrderStatus>(message) || std::holds_alternative<OpenOrder>(message) ||
         std::holds_alternative<ExecutionReport>(message) ||
         std::holds_alternative<CommissionReport>(message);
}

// Whether a request route's answer is complete with this message. An
// account summary stays subscribed after its end marker (TWS keeps sending
// updates) until it is cancelled.
bool ends_request(const InMessage& message) {
  return std::holds_alternative<ContractDetailsEnd>(message) ||
         std::holds_alternative<SymbolSamples>(message);
}

}  // namespace

class Connection {
 public:
  Connection(int fd, int server_version, std::string connection_time, ClientOptions options)
      : fd_(fd),
        server_version_(server_version),
        connection_time_(std::move(connection_time)),
        options_(std::move(options)),
        pacer_(kMessagesPerWindow, kPacingWindow) {}
  ~Connection() { ::close(fd_); }

  int server_version() const { return server_version_; }
  const std::string& connection_time() const { return connection_time_; }
  const ClientOptions& options() const { return options_; }

  TwsResult<void> send(std::string_view payload) {
    auto frame = frame_message(payload);
    return pacer_.run([&] { return write_frame(frame); });
  }

  // Ticks and notices with this id belong to a market data line from now on.
  void add_market_data_id(int ticker_id) {
    std::lock_guard lock(mutex_);
    market_data_ids_.insert(ticker_id);
  }

  void remove_market_data_id(int ticker_id) {
    std::lock_guard lock(mutex_);
    market_data_ids_.erase(ticker_id);
  }

  TwsResult<void> write_frame(const std::string& frame) {
    std::lock_guard lock(write_mutex_);
    if (is_closed()) return tws_fail("not connected to TWS");
    size_t sent = 0;
    while (sent < frame.size()) {
      auto n = ::send(fd_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return tws_fail(fmt::format("sending to TWS failed: {}", describe_errno(errno)));
      sent += static_cast<size_t>(n);
    }
    return {};
  }

  std::shared_ptr<ItemQueue> add_route(RouteKind kind, int id) {
    auto queue = std::make_shared<ItemQueue>();
    std::lock_guard lock(mutex_);
    if (closed_) {
      queue->finish(close_reason_);
    } else {
      routes_.push_back(Route{kind, id, queue});
    }
    return queue;
  }

  void remove_route(const ItemQueue* queue) {
    std::lock_guard lock(mutex_);
    std::erase_if(routes_, [&](const Route& route) { return route.queue.get() == queue; });
  }

  int next_request_id() { return next_request_id_.fetch_add(1); }

  int next_order_ids(int count) { return next_order_id_.fetch_add(count); }

  // Waits until TWS has sent the first next valid order id, or the
  // connection closed, or the deadline passed.
  bool wait_session_started(Milliseconds timeout) {
    std::unique_lock lock(mutex_);
    session_started_cv_.wait_for(lock, timeout, [&] { return session_started_ || closed_; });
    return session_started_;
  }

  bool is_closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  std::optional<Notice> last_connection_error() const {
    std::lock_guard lock(mutex_);
    return last_connection_error_;
  }

  // Unblocks the reader; the reader then ends every route.
  void shutdown() {
    {
      std::lock_guard lock(mutex_);
      shutting_down_ = true;
      look_now_.notify_all();
    }
    ::shutdown(fd_, SHUT_RDWR);
  }

  int fd() const { return fd_; }

  // The reader thread's body. While a ReadingShare lives, the share's
  // owner reads the socket as it waits, and the reader only looks every
  // kLookEvery: traffic left unread at two looks in a row, with no read by
  // the owner between them, it reads itself until the owner is back.
  void read_loop(FrameSplitter splitter) {
    {
      // The handshake may have read past its own answer.
      std::lock_guard lock(reading_);
      splitter_ = std::move(splitter);
      if (!drain(splitter_)) {
        close(TwsError{"connection to TWS closed: the message stream is corrupt"});
        return;
      }
      run_handlers();
    }
    bool unread_before = false;
    uint64_t reads_before = 0;
    while (true) {
      if (shares_.load() == 0 || wait_for_look()) {
        std::lock_guard lock(reading_);
        if (!read_step(kLookEvery)) return;
        continue;
      }
      const uint64_t reads = share_reads_.load();
      pollfd ready{fd_, POLLIN, 0};
      const bool unread = ::poll(&ready, 1, 0) == 1;
      const bool left_unread = unread && unread_before && reads == reads_before;
      unread_before = unread;
      reads_before = reads;
      if (left_unread && !read_while_away()) return;
    }
  }

  // A share's read: what has arrived, without waiting; false once the
  // connection is closed.
  bool read_available() {
    std::unique_lock lock(reading_, std::try_to_lock);
    if (!lock) {
      sharer_waiting_.store(true);
      return !is_closed();
    }
    share_reads_.fetch_add(1, std::memory_order_relaxed);
    while (true) {
      auto n = ::recv(fd_, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return !is_closed();
      if (!take_read(n)) return false;
      // A short read took all there was: the next wait says when more comes.
      if (static_cast<size_t>(n) < buffer_.size()) return true;
    }
  }

  void add_share() { shares_.fetch_add(1); }
  void drop_share() { shares_.fetch_sub(1); }

 private:
  // Waits for the next look; true when the reader must read at once (the
  // connection is being shut down, or no share is left).
  bool wait_for_look() {
    std::unique_lock lock(mutex_);
    look_now_.wait_for(lock, kLookEvery, [&] { return shutting_down_ || closed_; });
    return shutting_down_ || closed_ || shares_.load() == 0;
  }

  // Waits at most `limit` for the socket, then reads and dispatches what
  // came; false once the connection is closed. With `reading_` held.
  bool read_step(Milliseconds limit) {
    if (is_closed()) return false;
    pollfd ready{fd_, POLLIN, 0};
    int polled = ::poll(&ready, 1, static_cast<int>(limit.count()));
    if (polled == 0 || (polled < 0 && errno == EINTR)) return true;
    auto n = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
    if (n < 0 && errno == EINTR) return true;
    return take_read(n);
  }

  // Reads for the share's owner while it stays away, until it comes back.
  bool read_while_away() {
    std::unique_lock lock(reading_, std::try_to_lock);
    if (!lock) return true;  // the owner is reading after all
    sharer_waiting_.store(false);
    while (!sharer_waiting_.load() && shares_.load() > 0) {
      if (!read_step(kLookEvery)) return false;
    }
    return true;
  }

  // Takes the outcome of one recv() of `n` bytes into buffer_: dispatches
  // the messages it completes, or closes the connection at its end, on an
  // error or on a corrupt stream. False once closed. With `reading_` held.
  bool take_read(ssize_t n) {
    if (n == 0) {
      close(TwsError{"connection to TWS closed"});
      return false;
    }
    if (n < 0) {
      close(TwsError{fmt::format("connection to TWS failed: {}", describe_errno(errno))});
      return false;
    }
    splitter_.feed(std::string_view(buffer_.data(), static_cast<size_t>(n)));
    if (!drain(splitter_)) {
      close(TwsError{"connection to TWS closed: the message stream is corrupt"});
      return false;
    }
    run_handlers();
    return true;
  }

  // Dispatches every complete message; false when the stream is corrupt.
  bool drain(FrameSplitter& splitter) {
    while (true) {
      auto payload = splitter.next();
      if (!payload) {
        diagnose(payload.error().message);
        return false;
      }
      if (!*payload) return true;
      dispatch(**payload);
    }
  }

  // Runs the handlers of the subscriptions handed over, outside the lock
  // (a handler may make requests), once the messages of one read are
  // dispatched: what arrived together is taken together.
  void run_handlers() {
    {
      std::lock_guard lock(mutex_);
      for (const auto& route : routes_) {
        if (route.queue->has_handler()) handled_.push_back(route.queue);
      }
    }
    for (const auto& queue : handled_) queue->run_handler();
    handled_.clear();
  }

  void diagnose(std::string_view line) {
    if (options_.on_diagnostic) options_.on_diagnostic(line);
  }

  void dispatch(std::string_view payload) {
    auto decoded = decode_message(payload, server_version_);
    if (!decoded) {
      diagnose(fmt::format("dropped a TWS message: {}", decoded.error().message));
      return;
    }
    if (!*decoded) return;  // a message this client does not use
    auto& message = **decoded;
    if (auto* next_id = std::get_if<NextValidId>(&message)) {
      start_order_ids(next_id->order_id);
      return;
    }
    std::lock_guard lock(mutex_);
    if (auto* notice = std::get_if<Notice>(&message)) {
      route_notice_locked(*notice);
      return;
    }
    int request_id = request_id_of(message);
    std::erase_if(routes_, [&](const Route& route) { return deliver(route, message, request_id); });
  }

  // Delivers `message` to `route` if it concerns it; true when the route is
  // complete and must be removed.
  static bool deliver(const Route& route, const InMessage& message, int request_id) {
    switch (route.kind) {
      case RouteKind::Request:
        if (request_id != route.id) return false;
        route.queue->push(message);
        if (!ends_request(message)) return false;
        break;
      case RouteKind::Positions:
        // Positions stay subscribed after the end marker, until cancelled.
        if (std::holds_alternative<PositionRow>(message) || std::holds_alternative<PositionEnd>(message)) {
          route.queue->push(message);
        }
        return false;
      case RouteKind::OpenOrders:
        if (!std::holds_alternative<OrderStatus>(message) && !std::holds_alternative<OpenOrder>(message) &&
            !std::holds_alternative<OpenOrderEnd>(message)) {
          return false;
        }
        route.queue->push(message);
        if (!std::holds_alternative<OpenOrderEnd>(message)) return false;
        break;
      case RouteKind::OrderUpdates:
        if (is_order_message(message)) route.queue->push(message);
        return false;
      case RouteKind::CancelWatch:
        if (auto* status = std::get_if<OrderStatus>(&message); status && status->order_id == route.id) {
          route.queue->push(message);
        }
        return false;
      case RouteKind::ManagedAccounts:
        if (!std::holds_alternative<ManagedAccounts>(message)) return false;
        route.queue->push(message);
        break;
      case RouteKind::MarketData:
        if (std::holds_alternative<TickPrice>(message) || std::holds_alternative<MarketDataType>(message)) {
          route.queue->push(message);
        }
        return false;
      case RouteKind::ConnectionNotices:
        return false;  // notices only, routed apart
      case RouteKind::ConnectionEnd:
        return false;
    }
    route.queue->finish(std::nullopt);
    return true;
  }

  // A notice goes to the request it names; any other one concerns an order
  // (or, with id -1, the connection) and goes to the order routes.
  void route_notice_locked(const Notice& notice) {
    // A market data line's notices (not subscribed, delayed instead) never
    // end anything: the line's reader decides.
    if (market_data_ids_.contains(notice.id)) {
      push_notice_locked(RouteKind::MarketData, notice);
      return;
    }
    if (notice.id == -1) push_notice_locked(RouteKind::ConnectionNotices, notice);
    for (auto it = routes_.begin(); it != routes_.end(); ++it) {
      if (it->kind != RouteKind::Request || it->id != notice.id) continue;
      if (notice.is_warning()) {
        it->queue->push(notice);
      } else {
        it->queue->finish(
            TwsError{fmt::format("TWS error {}: {}", notice.code, notice.message), TwsFailure::Refused});
        routes_.erase(it);
      }
      return;
    }
    if (notice.id == -1 && !notice.is_warning()) last_connection_error_ = notice;
    for (const auto& route : routes_) {
      bool concerns = route.kind == RouteKind::OrderUpdates || route.kind == RouteKind::OpenOrders ||
                      (route.kind == RouteKind::CancelWatch && route.id == notice.id);
      if (concerns) route.queue->push(notice);
    }
  }

  void push_notice_locked(RouteKind kind, const Notice& notice) {
    for (const auto& route : routes_) {
      if (route.kind == kind) route.queue->push(notice);
    }
  }

  void start_order_ids(int order_id) {
    // Later ids (answers to reqIds) only move the counter forward, so an id
    // already handed out is never handed out again.
    int current = next_order_id_.load();
    while (current < order_id && !next_order_id_.compare_exchange_weak(current, order_id)) {
    }
    std::lock_guard lock(mutex_);
    session_started_ = true;
    session_started_cv_.notify_all();
  }

  void close(TwsError reason) {
    std::vector<Route> routes;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      close_reason_ = reason;
      routes.swap(routes_);
      session_started_cv_.notify_all();
      look_now_.notify_all();
    }
    for (auto& route : routes) route.queue->finish(reason);
  }

  const int fd_;
  const int server_version_;
  const std::string connection_time_;
  const ClientOptions options_;
  Pacer pacer_;
  std::mutex write_mutex_;
  mutable std::mutex mutex_;
  std::condition_variable session_started_cv_;
  bool session_started_ = false;
  bool closed_ = false;
  std::optional<TwsError> close_reason_;
  std::optional<Notice> last_connection_error_;
  std::vector<Route> routes_;
  std::vector<std::shared_ptr<ItemQueue>> handled_;  // reused by run_handlers, with `reading_` held
  // Whoever holds `reading_` reads the socket: the reader thread, or a
  // share's owner (see ReadingShare).
  std::mutex reading_;
  FrameSplitter splitter_;
  std::array<char, 64 * 1024> buffer_;
  std::atomic<int> shares_{0};
  std::atomic<uint64_t> share_reads_{0};
  std::atomic<bool> sharer_waiting_{false};  // a share's owner found the reader thread reading
  std::condition_variable look_now_;
  bool shutting_down_ = false;
  std::set<int> market_data_ids_;
  std::atomic<int> next_order_id_{0};
  // Request ids live far above order ids, so a notice's id tells which of
  // the two it names.
  std::atomic<int> next_request_id_{90'000'000};
};

}  // namespace detail

namespace {

using detail::Connection;
using detail::ItemQueue;
using detail::RouteKind;
using Clock = std::chrono::steady_clock;

// An open socket that closes itself unless released.
class SocketGuard {
 public:
  explicit SocketGuard(int fd) : fd_(fd) {}
  ~SocketGuard() {
    if (fd_ >= 0) ::close(fd_);
  }
  SocketGuard(const SocketGuard&) = delete;
  SocketGuard& operator=(const SocketGuard&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<Milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

TwsResult<std::pair<std::string, std::string>> split_address(std::string_view address) {
  auto colon = address.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == address.size()) {
    return tws_fail(fmt::format("invalid address \"{}\": expected host:port", address), TwsFailure::Address);
  }
  auto host = address.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return std::pair<std::string, std::string>{std::string(host), std::string(address.substr(colon + 1))};
}

// Connects a TCP socket within the deadline; the error text is the
// operating system's ("Connection refused").
TwsResult<int> open_socket(std::string_view address, Clock::time_point deadline) {
  auto parts = split_address(address);
  if (!parts) return std::unexpected(parts.error());
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int rc = ::getaddrinfo(parts->first.c_str(), parts->second.c_str(), &hints, &found); rc != 0) {
    return tws_fail(fmt::format("cannot resolve \"{}\": {}", parts->first, ::gai_strerror(rc)));
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);
  std::string last_error = "no address to connect to";
  for (auto* candidate = found; candidate; candidate = candidate->ai_next) {
    SocketGuard socket(::socket(candidate->ai_family, candidate->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                                candidate->ai_protocol));
    if (socket.get() < 0) {
      last_error = describe_errno(errno);
      continue;
    }
    int rc = ::connect(socket.get(), candidate->ai_addr, candidate->ai_addrlen);
    if (rc < 0 && errno == EINPROGRESS) {
      pollfd waiting{socket.get(), POLLOUT, 0};
      rc = ::poll(&waiting, 1, remaining_ms(deadline));
      if (rc == 0) {
        last_error = "connect timed out";
        continue;
      }
      int socket_error = 0;
      socklen_t length = sizeof socket_error;
      ::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &socket_error, &length);
      if (socket_error != 0) {
        last_error = describe_errno(socket_error);
        continue;
      }
      rc = 0;
    }
    if (rc < 0) {
      last_error = describe_errno(errno);
      continue;
    }
    int flags = ::fcntl(socket.get(), F_GETFL);
    ::fcntl(socket.get(), F_SETFL, flags & ~O_NONBLOCK);
    // A peer that stops reading must not block a sender for ever.
    timeval send_timeout{5, 0};
    ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof send_timeout);
    // Requests are small and each one is awaited: never hold one back to
    // coalesce it with the next.
    int no_delay = 1;
    ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &no_delay, sizeof no_delay);
    return socket.release();
  }
  return tws_fail(last_error);
}

std::unexpected<TwsError> handshake_reset(std::string_view detail,
                                          TwsFailure failure = TwsFailure::Transport) {
  return tws_fail(fmt::format("connection reset during the TWS handshake ({})", detail), failure);
}

// Reads until the first framed message (the server's version answer).
TwsResult<std::string> read_first_message(int fd, FrameSplitter& splitter, Clock::time_point deadline) {
  char buffer[4096];
  while (true) {
    auto message = splitter.next();
    if (!message) return std::unexpected(message.error());
    if (*message) return std::move(**message);
    pollfd waiting{fd, POLLIN, 0};
    int ready = ::poll(&waiting, 1, remaining_ms(deadline));
    if (ready == 0) return tws_fail("timed out waiting for the TWS version answer");
    if (ready < 0 && errno == EINTR) continue;
    auto n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return handshake_reset("TWS closed the connection");
    if (n < 0) return handshake_reset(os_text(errno));
    splitter.feed(std::string_view(buffer, static_cast<size_t>(n)));
  }
}

TwsResult<void> send_all(int fd, std::string_view bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    auto n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return handshake_reset(os_text(errno));
    sent += static_cast<size_t>(n);
  }
  return {};
}

TwsResult<std::pair<int, std::string>> read_version_answer(std::string_view payload) {
  FieldReader reader(payload);
  auto version = reader.read_int();
  auto time = reader.read_string();
  if (!version || !time) return tws_fail("malformed TWS version answer");
  if (*version < kMinClientVersion || *version > kMaxClientVersion) {
    return tws_fail(fmt::format("TWS answered with server version {}, outside the offered range {}..{}",
                                *version, kMinClientVersion, kMaxClientVersion),
                    TwsFailure::Refused);
  }
  return std::pair<int, std::string>{*version, std::move(*time)};
}

}  // namespace

Subscription::Subscription(std::shared_ptr<detail::ItemQueue> queue, std::function<void()> cancel)
    : queue_(std::move(queue)), cancel_(std::move(cancel)) {}

Subscription::Subscription(Subscription&& other) noexcept
    : queue_(std::move(other.queue_)), cancel_(std::move(other.cancel_)) {
  other.cancel_ = nullptr;
}

Subscription& Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    cancel();
    queue_ = std::move(other.queue_);
    cancel_ = std::exchange(other.cancel_, nullptr);
  }
  return *this;
}

Subscription::~Subscription() {
  cancel();
}

std::optional<InMessage> Subscription::next() {
  std::unique_lock lock(queue_->mutex);
  queue_->ready.wait(lock, [&] { return !queue_->items.empty() || queue_->ended; });
  return queue_->pop_locked();
}

std::optional<InMessage> Subscription::next_for(Milliseconds timeout) {
  std::unique_lock lock(queue_->mutex);
  queue_->ready.wait_for(lock, timeout, [&] { return !queue_->items.empty() || queue_->ended; });
  return queue_->pop_locked();
}

std::optional<InMessage> Subscription::try_next() {
  std::lock_guard lock(queue_->mutex);
  return queue_->pop_locked();
}

bool Subscription::ended() const {
  std::lock_guard lock(queue_->mutex);
  return queue_->ended;
}

std::optional<TwsError> Subscription::error() const {
  std::lock_guard lock(queue_->mutex);
  return queue_->error;
}

void Subscription::cancel() {
  if (!cancel_) return;
  auto cancel = std::exchange(cancel_, nullptr);
  cancel();
}

ReadingShare::ReadingShare(std::shared_ptr<detail::Connection> connection)
    : connection_(std::move(connection)) {
  connection_->add_share();
}

ReadingShare::~ReadingShare() {
  connection_->drop_share();
}

int ReadingShare::fd() const {
  return connection_->fd();
}

bool ReadingShare::read_available() {
  return connection_->read_available();
}

void Subscription::hand_over(ItemHandler handler) {
  queue_->hand_over(std::move(handler));
}

namespace {

// A subscription over `queue` whose cancel removes its route and, while the
// request is still open and the connection alive, sends `cancel_payload`.
Subscription make_subscription(const std::shared_ptr<Connection>& connection,
                               std::shared_ptr<ItemQueue> queue, std::string cancel_payload) {
  std::weak_ptr<Connection> weak = connection;
  auto* raw_queue = queue.get();
  auto cancel = [weak, raw_queue, cancel_payload = std::move(cancel_payload)] {
    auto connection = weak.lock();
    if (!connection) return;
    bool was_open;
    {
      std::lock_guard lock(raw_queue->mutex);
      was_open = !raw_queue->ended;
    }
    connection->remove_route(raw_queue);
    raw_queue->finish(std::nullopt);
    if (was_open && !cancel_payload.empty()) (void)connection->send(cancel_payload);
  };
  return Subscription(std::move(queue), std::move(cancel));
}

// Registers a route, then sends the request (so no answer can be missed).
TwsResult<Subscription> subscribe(const std::shared_ptr<Connection>& connection, RouteKind kind, int id,
                                  std::string_view request, std::string cancel_payload) {
  auto queue = connection->add_route(kind, id);
  auto subscription = make_subscription(connection, queue, std::move(cancel_payload));
  if (!request.empty()) {
    if (auto sent = connection->send(request); !sent) return std::unexpected(sent.error());
  }
  return subscription;
}

TwsResult<void> require_version(int server_version, int minimum, std::string_view feature) {
  if (server_version >= minimum) return {};
  return tws_fail(fmt::format("TWS server version {} does not support {}", server_version, feature),
                  TwsFailure::Refused);
}

// Why a one-shot request ended without its answer.
TwsError unanswered(const Subscription& subscription, std::string_view what) {
  if (auto error = subscription.error()) return *error;
  if (subscription.ended()) return TwsError{fmt::format("{}: request ended without an answer", what)};
  return TwsError{fmt::format("timed out waiting for {}", what)};
}

}  // namespace

Client::Client(std::shared_ptr<detail::Connection> connection, int client_id)
    : connection_(std::move(connection)), client_id_(client_id) {}

Client::~Client() {
  connection_->shutdown();
  if (reader_.joinable()) reader_.join();
}

TwsResult<std::shared_ptr<Client>> Client::connect(std::string_view address, int client_id,
                                                   ClientOptions options) {
  auto deadline = Clock::now() + options.connect_timeout;
  auto fd = open_socket(address, deadline);
  if (!fd) return std::unexpected(fd.error());
  SocketGuard socket(*fd);

  auto handshake_deadline = Clock::now() + options.handshake_timeout;
  if (auto sent = send_all(socket.get(), handshake_prefix(kMinClientVersion, kMaxClientVersion)); !sent) {
    return std::unexpected(sent.error());
  }
  FrameSplitter splitter;
  auto answer = read_first_message(socket.get(), splitter, handshake_deadline);
  if (!answer) return std::unexpected(answer.error());
  auto version = read_version_answer(*answer);
  if (!version) return std::unexpected(version.error());

  auto connection = std::make_shared<Connection>(socket.release(), version->first, std::move(version->second),
                                                 std::move(options));
  std::shared_ptr<Client> client(new Client(connection, client_id));
  if (auto sent = connection->send(encode_start_api(client_id)); !sent) {
    return handshake_reset(sent.error().message);
  }
  try {
    client->reader_ = std::thread([connection, splitter = std::move(splitter)]() mutable {
      connection->read_loop(std::move(splitter));
    });
  } catch (const std::system_error& error) {
    return tws_fail(fmt::format("cannot start the TWS reader thread: {}", error.what()));
  }

  if (!connection->wait_session_started(Milliseconds(remaining_ms(handshake_deadline)))) {
    if (!connection->is_closed()) return tws_fail("timed out waiting for TWS to start the API session");
    // TWS refuses a session (a client id in use, for one) with an error
    // message and then closes the connection.
    if (auto refusal = connection->last_connection_error()) {
      return handshake_reset(fmt::format("TWS error {}: {}", refusal->code, refusal->message),
                             TwsFailure::Refused);
    }
    return handshake_reset("TWS closed the connection");
  }
  return client;
}

std::unique_ptr<ReadingShare> Client::share_reading() {
  return std::make_unique<ReadingShare>(connection_);
}

int Client::server_version() const {
  return connection_->server_version();
}

const std::string& Client::connection_time() const {
  return connection_->connection_time();
}

bool Client::is_connected() const {
  return !connection_->is_closed();
}

int Client::next_order_id() {
  return connection_->next_order_ids(1);
}

int Client::next_order_ids(int count) {
  return connection_->next_order_ids(count);
}

TwsResult<std::vector<std::string>> Client::managed_accounts() {
  auto subscription =
      subscribe(connection_, RouteKind::ManagedAccounts, 0, encode_request_managed_accounts(), std::string());
  if (!subscription) return std::unexpected(subscription.error());
  auto answer = subscription->next_for(connection_->options().request_timeout);
  if (!answer) return std::unexpected(unanswered(*subscription, "the managed accounts"));
  return std::get<ManagedAccounts>(*answer).accounts;
}

TwsResult<Subscription> Client::positions() {
  return subscribe(connection_, RouteKind::Positions, 0, encode_request_positions(),
                   encode_cancel_positions());
}

TwsResult<Subscription> Client::account_summary(std::string_view group, std::string_view tags) {
  int request_id = connection_->next_request_id();
  return subscribe(connection_, RouteKind::Request, request_id,
                   encode_request_account_summary(request_id, group, tags),
                   encode_cancel_account_summary(request_id));
}

TwsResult<Subscription> Client::all_open_orders() {
  return subscribe(connection_, RouteKind::OpenOrders, 0, encode_request_all_open_orders(), std::string());
}

TwsResult<Subscription> Client::order_updates() {
  return subscribe(connection_, RouteKind::OrderUpdates, 0, std::string_view(), std::string());
}

TwsResult<Subscription> Client::pnl(std::string_view account) {
  if (auto supported = require_version(server_version(), version::kPnl, "P&L requests"); !supported) {
    return std::unexpected(supported.error());
  }
  int request_id = connection_->next_request_id();
  return subscribe(connection_, RouteKind::Request, request_id, encode_request_pnl(request_id, account, ""),
                   encode_cancel_pnl(request_id));
}

TwsResult<void> Client::place_order(int order_id, const Contract& contract, const OrderRequest& order) {
  return connection_->send(encode_place_order(order_id, contract, order, server_version()));
}

TwsResult<Subscription> Client::cancel_order(int order_id, std::string_view manual_cancel_time) {
  return subscribe(connection_, RouteKind::CancelWatch, order_id,
                   encode_cancel_order(order_id, manual_cancel_time, server_version()), std::string());
}

TwsResult<std::vector<ContractDescription>> Client::matching_symbols(std::string_view pattern) {
  if (auto supported = require_version(server_version(), version::kMatchingSymbols, "symbol search");
      !supported) {
    return std::unexpected(supported.error());
  }
  int request_id = connection_->next_request_id();
  auto subscription = subscribe(connection_, RouteKind::Request, request_id,
                                encode_request_matching_symbols(request_id, pattern), std::string());
  if (!subscription) return std::unexpected(subscription.error());
  auto deadline = Clock::now() + connection_->options().request_timeout;
  while (auto item = subscription->next_for(Milliseconds(remaining_ms(deadline)))) {
    if (auto* samples = std::get_if<SymbolSamples>(&*item)) return std::move(samples->descriptions);
  }
  return std::unexpected(unanswered(*subscription, "matching symbols"));
}

TwsResult<std::vector<ContractDetails>> Client::contract_details(const Contract& contract) {
  auto subscription = request_contract_details(contract);
  if (!subscription) return std::unexpected(subscription.error());
  return collect_contract_details(*subscription, connection_->options().request_timeout);
}

TwsResult<Subscription> Client::request_contract_details(const Contract& contract) {
  int request_id = connection_->next_request_id();
  return subscribe(connection_, RouteKind::Request, request_id,
                   encode_request_contract_details(request_id, contract, server_version()), std::string());
}

TwsResult<std::vector<ContractDetails>> collect_contract_details(Subscription& answer, Milliseconds bound) {
  std::vector<ContractDetails> details;
  auto deadline = Clock::now() + bound;
  while (auto item = answer.next_for(Milliseconds(remaining_ms(deadline)))) {
    if (auto* entry = std::get_if<ContractDetails>(&*item)) details.push_back(std::move(*entry));
    if (std::holds_alternative<ContractDetailsEnd>(*item)) return details;
  }
  return std::unexpected(unanswered(answer, "contract details"));
}

TwsResult<void> Client::request_market_data_type(int type) {
  return connection_->send(encode_request_market_data_type(type));
}

TwsResult<int> Client::request_market_data(const Contract& contract) {
  int ticker_id = connection_->next_request_id();
  connection_->add_market_data_id(ticker_id);
  if (auto sent = connection_->send(encode_request_market_data(ticker_id, contract, server_version()));
      !sent) {
    connection_->remove_market_data_id(ticker_id);
    return std::unexpected(sent.error());
  }
  return ticker_id;
}

TwsResult<void> Client::cancel_market_data(int ticker_id) {
  connection_->remove_market_data_id(ticker_id);
  return connection_->send(encode_cancel_market_data(ticker_id));
}

TwsResult<Subscription> Client::market_data() {
  return subscribe(connection_, RouteKind::MarketData, 0, std::string_view(), std::string());
}

TwsResult<Subscription> Client::connection_notices() {
  return subscribe(connection_, RouteKind::ConnectionNotices, 0, std::string_view(), std::string());
}

TwsResult<Subscription> Client::connection_end() {
  return subscribe(connection_, RouteKind::ConnectionEnd, 0, std::string_view(), std::string());
}

}  // namespace talvex::tws
