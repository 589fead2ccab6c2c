// The simulator's server: one Asio io_context on a thread of its own, one
// Session per accepted connection. Book, records and connection list live
// under one lock so that tests can read them from their own threads.

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <boost/asio.hpp>

#include "answers.h"
#include "book.h"
#include "talvex/sim/tws_sim.h"
#include "tws/protocol.h"
#include "tws/wire.h"
#include "versions.h"

namespace talvex::sim {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using answers::MessageBuilder;

namespace {

// Requests the client library does not send but a TWS answers.
constexpr int kRequestExecutions = 7;
constexpr int kRequestAutoOpenOrders = 15;
constexpr int kRequestCurrentTime = 49;

// The length is given because the NUL is part of the prefix; built from the literal alone, the
// view would end before it.
constexpr std::string_view kApiPrefix{"API\0", 4};

// TWS error codes the simulator sends.
constexpr int kClientIdInUse = 326;
constexpr int kErrorReadingRequest = 320;
constexpr int kNoSecurityDefinition = 200;
constexpr int kNotSubscribed = 354;
constexpr int kDelayedInstead = 10167;
constexpr int kDelayedNotEnabled = 10168;

// Market data types, and the tick types a line sends in each.
constexpr int kLiveData = 1;
constexpr int kDelayedData = 3;
// Tick type numbers of one kind of line. Live and delayed lines send the same prices and differ
// only in these numbers.
struct LineTicks {
  int bid;
  int ask;
  int last;
};
constexpr LineTicks kLiveTicks{1, 2, 4};
constexpr LineTicks kDelayedTicks{66, 67, 68};

// TWS's words for the notices about its own link.
constexpr std::pair<int, std::string_view> kConnectionNotices[] = {
    {1100, "Connectivity between IB and Trader Workstation has been lost."},
    {1101, "Connectivity between IB and Trader Workstation has been restored - data lost."},
    {1102, "Connectivity between IB and Trader Workstation has been restored - data maintained."},
    {2103, "Market data farm connection is broken:usfarm"},
    {2104, "Market data farm connection is OK:usfarm"},
    {2105, "HMDS data farm connection is broken:ushmds"},
    {2106, "HMDS data farm connection is OK:ushmds"},
    {2157, "Sec-def data farm connection is broken:secdefnj"},
    {2158, "Sec-def data farm connection is OK:secdefnj"},
};

// The data-farm notices TWS sends after START_API.
constexpr std::pair<int, std::string_view> kFarmNotices[] = {
    {2104, "Market data farm connection is OK:usfarm"},
    {2106, "HMDS data farm connection is OK:ushmds"},
    {2158, "Sec-def data farm connection is OK:secdefnj"},
};

// Each field ends with a NUL, so the last NUL adds no empty field: "9\0\05\0" gives "9", "" and
// "5". A last field without its NUL is taken as well, and an empty payload gives no fields.
std::vector<std::string> split_fields(std::string_view payload) {
  std::vector<std::string> fields;
  while (!payload.empty()) {
    auto nul = payload.find('\0');
    if (nul == std::string_view::npos) nul = payload.size();
    fields.emplace_back(payload.substr(0, nul));
    // Without the min, a payload that lacks its final NUL would be cut by one byte more than it
    // has.
    payload.remove_prefix(std::min(nul + 1, payload.size()));
  }
  return fields;
}

// Nothing for a missing field, for text that is not an integer and for a value outside 32 bits, so
// handlers can test all three with one check.
std::optional<int> read_int(const std::vector<std::string>& fields, std::size_t index) {
  if (index >= fields.size()) return std::nullopt;
  auto value = tws::parse_integer(fields[index]);
  if (!value || *value < INT32_MIN || *value > INT32_MAX) return std::nullopt;
  return static_cast<int>(*value);
}

std::string field_at(const std::vector<std::string>& fields, std::size_t index) {
  return index < fields.size() ? fields[index] : std::string();
}

std::string join_commas(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& part : parts) {
    if (!joined.empty()) joined += ',';
    joined += part;
  }
  return joined;
}

// The payload cut after its first `keep` fields.
std::string first_fields(std::string_view payload, std::size_t keep) {
  // Finds the end of the kept part by stepping from NUL to NUL; the last kept NUL stays. Keeping 2
  // fields of "9\01\0100\0" gives "9\01\0", and keeping more fields than there are gives the whole
  // payload.
  std::size_t end = 0;
  for (std::size_t i = 0; i < keep && end < payload.size(); ++i) {
    auto nul = payload.find('\0', end);
    end = nul == std::string_view::npos ? payload.size() : nul + 1;
  }
  return std::string(payload.substr(0, end));
}

// An order to cut one outgoing message with this id. It works once: Session::send takes it off the
// list when it applies it.
struct PendingTruncation {
  int message_id = 0;
  std::size_t keep_fields = 0;
  TwsSimTruncation how = TwsSimTruncation::Fields;
};

class Session;

}  // namespace

// State and threads behind TwsSim. Sessions, timers and the acceptor belong to the server thread;
// public methods that touch them go through run_on_io. The book and the records are shared under
// mutex_, simple settings are atomics, and the stream's send times have a lock of their own. The
// mutex is not recursive, and Session::send and Session::close take it, so neither may be called
// while it is held.
class TwsSim::Impl {
 public:
  // book_ is built from config_, which works because config_ is declared before it.
  explicit Impl(TwsSimConfig config) : config_(std::move(config)), book_(config_) {}

  Result<void> open();
  void stop();
  // Runs `task` on the server thread and waits for it.
  void run_on_io(const std::function<void()>& task);
  // Sends to every session that has started the API (server thread only).
  void broadcast(const std::function<MessageBuilder(int server_version)>& message);
  // Sends what the book did by itself (a price reaching an order) to the
  // sessions of the client whose order it concerns (server thread only).
  void deliver(const std::vector<BookEvent>& events);
  // Opens the acceptor on 127.0.0.1:port (0: any free port).
  boost::system::error_code listen(std::uint16_t port);
  void accept();
  // Moves prices and sends every open line its ticks, every quote interval.
  void schedule_quotes();
  // Sends the stream's numbers that have fallen due, then checks again in a
  // millisecond (server thread only).
  void stream_quotes(std::uint64_t generation);

  const TwsSimConfig config_;
  asio::io_context io_;
  // Keeps io_.run() from returning while no handler is pending, as happens when the acceptor is
  // closed and no client is connected.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  tcp::acceptor acceptor_{io_};
  asio::steady_timer quote_timer_{io_};
  asio::steady_timer restart_timer_{io_};
  // The fixed seed makes the generator give the same numbers in every run.
  std::mt19937_64 random_{20261215};
  std::thread thread_;
  std::uint16_t port_ = 0;

  // Mutable, like the condition variable, so that the const readers and wait functions of TwsSim
  // can lock it.
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Book book_;
  std::vector<TwsSimMessage> received_;
  // Entries are added and never removed, so a session's index_ stays the position of its entry
  // after it closes.
  std::vector<TwsSimConnection> connections_;
  std::vector<PendingTruncation> truncations_;
  // Client ids of sessions a restart dropped, refused until these times.
  std::map<int, std::chrono::steady_clock::time_point> held_client_ids_;
  bool stopped_ = false;

  // Set from any thread and read on the server thread when needed, so a change acts on what is
  // handled afterwards without taking the lock.
  std::atomic<bool> reset_on_accept_{false};
  std::atomic<bool> close_after_handshake_{false};
  std::atomic<bool> no_managed_accounts_{false};
  std::atomic<long long> answer_delay_ms_{0};
  std::atomic<TwsSimCancelAnswer> cancel_answer_{TwsSimCancelAnswer::Confirm};
  std::atomic<long long> position_pacing_ms_{0};

  // Session::close erases from this list, so a loop that may close sessions runs over a copy. The
  // copy also keeps each session alive during its call.
  std::vector<std::shared_ptr<Session>> sessions_;  // server thread only

  // The numbered quote stream: its settings and progress on the server
  // thread; its send times under their own lock.
  struct Stream {
    TwsSimQuoteStream settings;
    std::chrono::steady_clock::time_point start;
    std::uint64_t sent = 0;
  };
  std::optional<Stream> stream_;         // server thread only
  // Raised at each start of a stream. A timer callback carries the number it was started with, so
  // one left over from a replaced stream recognises itself and stops.
  std::uint64_t stream_generation_ = 0;  // server thread only
  asio::steady_timer stream_timer_{io_};
  std::atomic<std::uint64_t> stream_sent_{0};
  mutable std::mutex stream_mutex_;
  // Entry n - 1 is the time at which number n was sent.
  std::vector<std::chrono::steady_clock::time_point> stream_send_times_;
};

namespace {

// One client connection: the handshake, then requests in order of arrival.
class Session : public std::enable_shared_from_this<Session> {
 public:
  // The timers take the executor of socket_, which is declared before them and already moved in.
  // Their handlers therefore run on the server thread, like those of the socket.
  Session(TwsSim::Impl& sim, tcp::socket socket, int index)
      : sim_(sim),
        socket_(std::move(socket)),
        index_(index),
        delay_timer_(socket_.get_executor()),
        pnl_timer_(socket_.get_executor()),
        positions_timer_(socket_.get_executor()) {}

  void start() { read(); }
  void close();
  bool api_started() const { return phase_ == Phase::Running; }
  bool positions_subscribed() const { return positions_subscribed_; }
  int server_version() const { return server_version_; }
  std::optional<int> client_id() const { return client_id_; }
  // Sends every open market data line its current bid, ask and last.
  void send_quotes();
  // Sends every open line of `symbol` a bid tick and an ask tick, in one
  // write.
  void send_stream_ticks(const std::string& symbol, double bid, double ask);
  // Sends every open line of `symbol` one tick of this side.
  void send_tick(const std::string& symbol, TwsSimQuoteSide side, double price);

  // Frames and sends one message, cut short when a truncation is pending.
  void send(const MessageBuilder& message);
  // Sends one event of the book; a position change goes to every session
  // that subscribes to positions.
  void send_event(const BookEvent& event);

 private:
  // The phases follow each other in this order, and a failure at any point leads to Closed, which
  // is final. Running means that START_API was accepted; only such sessions get broadcasts and
  // count as users of their client id.
  enum class Phase { Prefix, VersionRange, StartApi, Running, Closed };
  using Handler = void (Session::*)(const std::vector<std::string>&);

  void read();
  void on_bytes(std::string_view bytes);
  void record(const std::vector<std::string>& fields);
  void pump();
  void handle(const std::string& payload);
  void on_version_range(std::string_view text);
  void on_start_api(const std::vector<std::string>& fields);
  void on_request(const std::vector<std::string>& fields);
  void send_bytes(std::string bytes, bool close_after);
  void write_next();
  void send_events(const std::vector<BookEvent>& events);
  void send_pnl_updates();
  void schedule_pnl();
  void reject_malformed(const std::vector<std::string>& fields);

  void request_ids(const std::vector<std::string>& fields);
  void request_managed_accounts(const std::vector<std::string>& fields);
  void request_positions(const std::vector<std::string>& fields);
  void cancel_positions(const std::vector<std::string>& fields);
  void send_paced_positions();
  void request_account_summary(const std::vector<std::string>& fields);
  void request_all_open_orders(const std::vector<std::string>& fields);
  void request_open_orders(const std::vector<std::string>& fields);
  void send_open_orders(std::optional<int> client_id);
  void request_pnl(const std::vector<std::string>& fields);
  void cancel_pnl(const std::vector<std::string>& fields);
  void place_order(const std::vector<std::string>& fields);
  void cancel_order(const std::vector<std::string>& fields);
  void request_matching_symbols(const std::vector<std::string>& fields);
  void request_contract_data(const std::vector<std::string>& fields);
  void request_executions(const std::vector<std::string>& fields);
  void request_current_time(const std::vector<std::string>& fields);
  void request_market_data_type(const std::vector<std::string>& fields);
  void request_market_data(const std::vector<std::string>& fields);
  void cancel_market_data(const std::vector<std::string>& fields);
  void send_line_quote(int ticker_id, const std::string& symbol);
  void ignore(const std::vector<std::string>&) {}

  // Message id to handler. An id that is not in the table is dropped without an answer, while the
  // entries with ignore name requests that are known and need none.
  static constexpr std::pair<int, Handler> kHandlers[] = {
      {tws::out::kRequestIds, &Session::request_ids},
      {tws::out::kRequestManagedAccounts, &Session::request_managed_accounts},
      {tws::out::kRequestPositions, &Session::request_positions},
      {tws::out::kCancelPositions, &Session::cancel_positions},
      {tws::out::kRequestAccountSummary, &Session::request_account_summary},
      {tws::out::kCancelAccountSummary, &Session::ignore},
      {tws::out::kRequestAllOpenOrders, &Session::request_all_open_orders},
      {tws::out::kRequestOpenOrders, &Session::request_open_orders},
      {kRequestAutoOpenOrders, &Session::ignore},
      {tws::out::kRequestPnl, &Session::request_pnl},
      {tws::out::kCancelPnl, &Session::cancel_pnl},
      {tws::out::kPlaceOrder, &Session::place_order},
      {tws::out::kCancelOrder, &Session::cancel_order},
      {tws::out::kRequestMatchingSymbols, &Session::request_matching_symbols},
      {tws::out::kRequestContractData, &Session::request_contract_data},
      {kRequestExecutions, &Session::request_executions},
      {kRequestCurrentTime, &Session::request_current_time},
      {tws::out::kRequestMarketDataType, &Session::request_market_data_type},
      {tws::out::kRequestMarketData, &Session::request_market_data},
      {tws::out::kCancelMarketData, &Session::cancel_market_data},
  };

  TwsSim::Impl& sim_;
  tcp::socket socket_;
  const int index_;
  Phase phase_ = Phase::Prefix;
  int server_version_ = 0;
  std::optional<int> client_id_;

  std::array<char, 8192> read_buffer_{};
  std::string prefix_;
  tws::FrameSplitter splitter_;
  // Set when the first frame arrives, not when it is handled: with an answer delay, phase_ may
  // still be VersionRange when the next frames come in.
  bool version_range_seen_ = false;
  // Payloads received but not yet handled, the version range included.
  std::deque<std::string> inbox_;
  // True while delay_timer_ runs for the front payload; pump does nothing until then.
  bool delaying_ = false;
  // Tells pump that the front payload has had its delay, so that it is not delayed again.
  bool front_delayed_ = false;
  asio::steady_timer delay_timer_;

  // The front entry is the one being written. Asio reads from its string until the write
  // completes, and a deque keeps that string in place while others are added behind it.
  std::deque<std::pair<std::string, bool>> outbox_;  // bytes, close after writing
  bool writing_ = false;

  std::map<int, std::string> pnl_subscriptions_;  // request id -> account
  bool pnl_scheduled_ = false;
  asio::steady_timer pnl_timer_;
  bool positions_subscribed_ = false;
  std::deque<MessageBuilder> paced_positions_;  // rows and end markers still to send
  bool positions_pacing_ = false;
  asio::steady_timer positions_timer_;

  int requested_data_type_ = kLiveData;  // what reqMarketDataType asked for
  // An open market data subscription. Whether it is delayed is settled when it opens and does not
  // change with a later request for another data type.
  struct Line {
    std::string symbol;
    bool delayed = false;
  };
  std::map<int, Line> lines_;  // by ticker id
};

// Keeps one read going at a time. The handler holds a shared_ptr, so the session outlives its
// removal from the server's list until the last handler has run.
void Session::read() {
  socket_.async_read_some(asio::buffer(read_buffer_),
                          [self = shared_from_this()](boost::system::error_code error, std::size_t size) {
                            if (error) {
                              self->close();
                              return;
                            }
                            self->on_bytes(std::string_view(self->read_buffer_.data(), size));
                            // on_bytes may have closed the session on a bad prefix or frame;
                            // reading on would then use a closed socket.
                            if (self->phase_ != Phase::Closed) self->read();
                          });
}

// TCP may split or join what the client wrote, so the prefix is gathered across calls: "AP" in one
// read and "I\0" with a first frame in the next still work, and the rest goes to the frame
// splitter.
void Session::on_bytes(std::string_view bytes) {
  if (phase_ == Phase::Prefix) {
    std::size_t wanted = kApiPrefix.size() - prefix_.size();
    prefix_.append(bytes.substr(0, wanted));
    bytes.remove_prefix(std::min(wanted, bytes.size()));
    if (prefix_.size() < kApiPrefix.size()) return;
    if (prefix_ != kApiPrefix) {
      close();
      return;
    }
    phase_ = Phase::VersionRange;
  }
  splitter_.feed(bytes);
  for (;;) {
    // Three results: an error for a frame that cannot be read, which closes the connection; an
    // empty optional when more bytes are needed; or one whole payload.
    auto payload = splitter_.next();
    if (!payload) {
      close();
      return;
    }
    if (!*payload) break;
    // The first payload is the version range; every later one is a message.
    if (version_range_seen_) {
      // Recorded on arrival, before any answer delay, so wait_for_message can return before the
      // message has been handled.
      record(split_fields(**payload));
    }
    version_range_seen_ = true;
    inbox_.push_back(std::move(**payload));
  }
  pump();
}

// The client id is taken from START_API here, before on_start_api accepts or refuses it, so that
// the message itself is recorded with its id. Having an id therefore does not mean being accepted,
// and other code checks api_started as well.
void Session::record(const std::vector<std::string>& fields) {
  if (!fields.empty() && fields[0] == std::to_string(tws::out::kStartApi)) client_id_ = read_int(fields, 2);
  auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(sim_.mutex_);
  sim_.received_.push_back(TwsSimMessage{index_, client_id_, fields, now});
  sim_.connections_[index_].client_id = client_id_;
  // Wakes the wait functions of TwsSim, which then look at the records again.
  sim_.changed_.notify_all();
}

// Handles queued payloads in order, waiting the configured delay before
// each one.
void Session::pump() {
  // The loop ends at the first payload that has to wait, and the timer calls pump again. With a
  // delay of 100 ms, two payloads that arrive together are handled after about 100 and 200 ms,
  // since each waits its own turn.
  while (!delaying_ && !inbox_.empty() && phase_ != Phase::Closed) {
    auto delay = std::chrono::milliseconds(sim_.answer_delay_ms_.load());
    if (delay.count() > 0 && !front_delayed_) {
      delaying_ = true;
      delay_timer_.expires_after(delay);
      delay_timer_.async_wait([self = shared_from_this()](boost::system::error_code error) {
        // Cleared before the error check, so a cancelled timer leaves no delay marked as running.
        self->delaying_ = false;
        if (error) return;
        self->front_delayed_ = true;
        self->pump();
      });
      return;
    }
    // The payload is taken out before it is handled, and the next one starts without the mark and
    // so waits its own delay.
    front_delayed_ = false;
    std::string payload = std::move(inbox_.front());
    inbox_.pop_front();
    handle(payload);
  }
}

void Session::handle(const std::string& payload) {
  switch (phase_) {
    case Phase::VersionRange:
      on_version_range(payload);
      break;
    case Phase::StartApi:
      on_start_api(split_fields(payload));
      break;
    case Phase::Running:
      on_request(split_fields(payload));
      break;
    case Phase::Prefix:
    case Phase::Closed:
      break;
  }
}

// Settles on the lower of the client's highest version and the configured one: a client range of
// 100 to 176 with a configured maximum of 170 gives 170. The connection is closed without an
// answer when the range cannot be read, or when the result lies below the client's or the
// simulator's minimum.
void Session::on_version_range(std::string_view text) {
  while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  auto range = tws::parse_version_range(text);
  // Zero stands for a range that could not be parsed.
  int negotiated = range ? std::min(range->second, sim_.config_.max_server_version) : 0;
  {
    std::lock_guard lock(sim_.mutex_);
    // The range is recorded even when it is refused, so that a test can see what the client
    // offered; the version is recorded only for an accepted one.
    sim_.connections_[index_].version_range = std::string(text);
    if (range && negotiated >= range->first && negotiated >= kTwsSimMinServerVersion) {
      sim_.connections_[index_].server_version = negotiated;
    }
    sim_.changed_.notify_all();
  }
  if (!range || negotiated < range->first || negotiated < kTwsSimMinServerVersion) {
    close();
    return;
  }
  server_version_ = negotiated;
  phase_ = Phase::StartApi;
  // Goes out through send_bytes and not send, since this answer has no message id that a pending
  // truncation could match.
  send_bytes(answers::server_version_answer(server_version_, utc_time_now("%Y%m%d %H:%M:%S UTC")), false);
}

// Anything before START_API is dropped and the session keeps waiting for it. An accepted START_API
// is answered with the accounts, the next order id and, if configured, the farm notices, in that
// order.
void Session::on_start_api(const std::vector<std::string>& fields) {
  if (read_int(fields, 0) != tws::out::kStartApi) return;  // TWS ignores requests before START_API
  if (sim_.close_after_handshake_) {
    close();
    return;
  }
  auto client_id = read_int(fields, 2);
  // Only sessions whose own START_API was accepted hold an id. The list needs no lock because this
  // runs on the server thread.
  bool in_use = std::ranges::any_of(sim_.sessions_, [&](const auto& other) {
    return other.get() != this && other->api_started() && other->client_id_ == client_id;
  });
  // After a restart the ids of the dropped sessions stay taken for a while. An entry whose time
  // has passed remains in the map but no longer refuses.
  if (client_id) {
    std::lock_guard lock(sim_.mutex_);
    auto held = sim_.held_client_ids_.find(*client_id);
    in_use =
        in_use || (held != sim_.held_client_ids_.end() && std::chrono::steady_clock::now() < held->second);
  }
  // A START_API without a readable client id gets the same error as a duplicate. The connection
  // closes only after the error has been written, so the client can still read the reason.
  if (!client_id || in_use) {
    MessageBuilder error = answers::error_message(
        server_version_, -1, kClientIdInUse,
        "Unable to connect as the client id is already in use.  Retry with a unique client id.");
    send_bytes(error.frame(), true);
    return;
  }
  phase_ = Phase::Running;
  std::string accounts;
  int next_id = 0;
  {
    // Values are copied out under the lock and sent after it is released, because send takes the
    // same mutex and would deadlock. The request handlers below follow the same pattern.
    std::lock_guard lock(sim_.mutex_);
    if (!sim_.no_managed_accounts_) accounts = join_commas(sim_.book_.accounts());
    next_id = sim_.book_.next_order_id();
  }
  send(answers::managed_accounts(accounts));
  send(answers::next_valid_id(next_id));
  if (sim_.config_.farm_notices) {
    for (const auto& [code, text] : kFarmNotices)
      send(answers::error_message(server_version_, -1, code, text));
  }
}

// An id that cannot be read compares unequal to every entry, so such a message is dropped like an
// unknown one.
void Session::on_request(const std::vector<std::string>& fields) {
  auto id = read_int(fields, 0);
  for (const auto& [message_id, handler] : kHandlers) {
    if (id == message_id) {
      (this->*handler)(fields);
      return;
    }
  }
}

// Answers error 320 under id -1, since the request's own id may be what could not be read. The
// connection stays open.
void Session::reject_malformed(const std::vector<std::string>& fields) {
  send(answers::error_message(server_version_, -1, kErrorReadingRequest,
                              fmt::format("Error reading request. Message id {}.", field_at(fields, 0))));
}

// Reading the next id reserves nothing: two clients that ask before either places an order get the
// same number.
void Session::request_ids(const std::vector<std::string>&) {
  int next_id = 0;
  {
    std::lock_guard lock(sim_.mutex_);
    next_id = sim_.book_.next_order_id();
  }
  send(answers::next_valid_id(next_id));
}

void Session::request_managed_accounts(const std::vector<std::string>&) {
  std::string accounts;
  {
    std::lock_guard lock(sim_.mutex_);
    if (!sim_.no_managed_accounts_) accounts = join_commas(sim_.book_.accounts());
  }
  send(answers::managed_accounts(accounts));
}

// Sends the positions as they are now, then the end marker, and leaves the session subscribed so
// that later fills reach it through send_event. Without pacing all rows go out at once; otherwise
// they are queued for the timer.
void Session::request_positions(const std::vector<std::string>&) {
  std::vector<MessageBuilder> rows;
  {
    std::lock_guard lock(sim_.mutex_);
    for (const auto& position : sim_.book_.positions()) {
      rows.push_back(answers::position(position, sim_.book_.contract_for(position.con_id, position.symbol)));
    }
  }
  rows.push_back(answers::position_end());
  positions_subscribed_ = true;
  if (sim_.position_pacing_ms_.load() == 0) {
    for (const auto& row : rows) send(row);
    return;
  }
  // Added behind what an earlier request still has queued, so each request gets its full list and
  // its own end marker.
  paced_positions_.insert(paced_positions_.end(), rows.begin(), rows.end());
  send_paced_positions();
}

// Rows not yet sent are dropped along with their end marker. A pacing timer still running then
// finds the queue empty and stops.
void Session::cancel_positions(const std::vector<std::string>&) {
  positions_subscribed_ = false;
  paced_positions_.clear();
}

// Sends the next paced position message after the pacing interval.
void Session::send_paced_positions() {
  // One timer serves the whole queue; a call while it runs adds nothing, because its handler goes
  // on with whatever is queued.
  if (positions_pacing_ || paced_positions_.empty() || phase_ == Phase::Closed) return;
  positions_pacing_ = true;
  // The first row waits too: three positions and the end marker at 100 ms take about 400 ms. The
  // interval is read for each message, so a change acts from the next one on.
  positions_timer_.expires_after(std::chrono::milliseconds(sim_.position_pacing_ms_.load()));
  positions_timer_.async_wait([self = shared_from_this()](boost::system::error_code error) {
    self->positions_pacing_ = false;
    if (error || self->phase_ == Phase::Closed || self->paced_positions_.empty()) return;
    self->send(self->paced_positions_.front());
    self->paced_positions_.pop_front();
    self->send_paced_positions();
  });
}

// A single answer without later updates, which is why cancelling a summary is among the ignored
// requests. The group field is not looked at.
void Session::request_account_summary(const std::vector<std::string>& fields) {
  // id, version, request id, group, tags
  auto request_id = read_int(fields, 2);
  if (!request_id || fields.size() < 5) return reject_malformed(fields);
  std::vector<TwsSimSummaryRow> rows;
  {
    std::lock_guard lock(sim_.mutex_);
    rows = sim_.book_.summary(fields[4]);
  }
  for (const auto& row : rows) send(answers::account_summary(*request_id, row));
  send(answers::account_summary_end(*request_id));
}

// Sends the working orders of one client, or of all clients when no id is given, and then the end
// marker. The status follows its order only where the order asks for it with announce_status.
void Session::send_open_orders(std::optional<int> client_id) {
  std::vector<std::pair<TwsSimOrder, TwsSimContract>> orders;
  {
    std::lock_guard lock(sim_.mutex_);
    for (const auto& order : sim_.book_.open_orders(client_id)) {
      orders.emplace_back(order, sim_.book_.contract_for(order.con_id, order.symbol));
    }
  }
  for (const auto& [order, contract] : orders) {
    send(answers::open_order(server_version_, order, contract));
    if (order.announce_status) send(answers::order_status(server_version_, order, 0));
  }
  send(answers::open_order_end());
}

void Session::request_all_open_orders(const std::vector<std::string>&) {
  send_open_orders(std::nullopt);
}

void Session::request_open_orders(const std::vector<std::string>&) {
  send_open_orders(client_id_);
}

// A request id used again replaces its account. The first numbers go out at once, for all
// subscriptions of this session and not just the new one.
void Session::request_pnl(const std::vector<std::string>& fields) {
  // id, request id, account, model code
  auto request_id = read_int(fields, 1);
  if (!request_id || fields.size() < 3) return reject_malformed(fields);
  pnl_subscriptions_[*request_id] = fields[2];
  send_pnl_updates();
  schedule_pnl();
}

// The timer is left running. When it fires with no subscription left, it sends nothing and
// schedule_pnl does not start it again.
void Session::cancel_pnl(const std::vector<std::string>& fields) {
  if (auto request_id = read_int(fields, 1)) pnl_subscriptions_.erase(*request_id);
}

void Session::send_pnl_updates() {
  std::vector<MessageBuilder> updates;
  {
    std::lock_guard lock(sim_.mutex_);
    for (const auto& [request_id, account] : pnl_subscriptions_) {
      updates.push_back(answers::pnl(server_version_, request_id, sim_.book_.pnl(account)));
    }
  }
  for (const auto& update : updates) send(update);
}

void Session::schedule_pnl() {
  // One timer serves all subscriptions of the session; without this check each new request would
  // start a second chain of updates.
  if (pnl_scheduled_ || pnl_subscriptions_.empty() || phase_ == Phase::Closed) return;
  pnl_scheduled_ = true;
  pnl_timer_.expires_after(sim_.config_.pnl_interval);
  pnl_timer_.async_wait([self = shared_from_this()](boost::system::error_code error) {
    self->pnl_scheduled_ = false;
    if (error || self->phase_ == Phase::Closed) return;
    self->send_pnl_updates();
    self->schedule_pnl();
  });
}

// The book changes under the lock and returns what happened as events, which are sent in that
// order once the lock is released.
void Session::place_order(const std::vector<std::string>& fields) {
  auto request = read_order_request(fields, server_version_);
  if (!request) return reject_malformed(fields);
  std::vector<BookEvent> events;
  {
    std::lock_guard lock(sim_.mutex_);
    events = sim_.book_.place(*request, client_id_.value_or(0));
  }
  send_events(events);
}

void Session::cancel_order(const std::vector<std::string>& fields) {
  // id, [version], order id, ...
  auto order_id = read_int(fields, server_version_ < versions::kCmeTaggingFields ? 2 : 1);
  if (!order_id) return reject_malformed(fields);
  std::vector<BookEvent> events;
  {
    std::lock_guard lock(sim_.mutex_);
    events = sim_.book_.cancel(*order_id, client_id_.value_or(0), sim_.cancel_answer_.load());
  }
  send_events(events);
}

// No match is not an error: the answer then carries an empty list.
void Session::request_matching_symbols(const std::vector<std::string>& fields) {
  // id, request id, pattern
  auto request_id = read_int(fields, 1);
  if (!request_id || fields.size() < 3) return reject_malformed(fields);
  std::vector<TwsSimContract> matches;
  {
    std::lock_guard lock(sim_.mutex_);
    matches = sim_.book_.matching_symbols(fields[2]);
  }
  send(answers::symbol_samples(server_version_, *request_id, matches));
}

// Looks the contract up by symbol alone; the contract id in the request is not used. An empty
// security type matches whatever is listed, and a differing one gets the same error 200 as an
// unknown symbol.
void Session::request_contract_data(const std::vector<std::string>& fields) {
  // id, version, request id, con id, symbol, security type, ...
  auto request_id = read_int(fields, 2);
  if (!request_id || fields.size() < 6) return reject_malformed(fields);
  std::optional<TwsSimContract> contract;
  {
    std::lock_guard lock(sim_.mutex_);
    const TwsSimContract* found = sim_.book_.find_contract(fields[4]);
    // Copied because the pointer leads into the book, which may be used only under the lock.
    if (found && (fields[5].empty() || fields[5] == found->sec_type)) contract = *found;
  }
  if (!contract) {
    send(answers::error_message(server_version_, *request_id, kNoSecurityDefinition,
                                "No security definition has been found for the request"));
    return;
  }
  send(answers::contract_data(server_version_, *request_id, *contract));
  send(answers::contract_data_end(*request_id));
}

// Sends every execution the book holds, whichever client placed the order, since the filter fields
// are not read. Each one is followed by its commission report.
void Session::request_executions(const std::vector<std::string>& fields) {
  // id, version, request id, filter...
  auto request_id = read_int(fields, 2);
  if (!request_id) return reject_malformed(fields);
  std::vector<TwsSimExecution> executions;
  {
    std::lock_guard lock(sim_.mutex_);
    executions = sim_.book_.executions();
  }
  for (const auto& execution : executions) {
    send(answers::execution_data(server_version_, *request_id, execution));
    send(answers::commission_report(execution));
  }
  send(answers::execution_data_end(*request_id));
}

void Session::request_current_time(const std::vector<std::string>&) {
  auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  send(answers::current_time(now.count()));
}

// Only stores the wish; it takes effect with the next market data request, and lines already open
// stay as they are.
void Session::request_market_data_type(const std::vector<std::string>& fields) {
  // id, version, type
  auto type = read_int(fields, 2);
  if (!type) return reject_malformed(fields);
  requested_data_type_ = *type;
}

// What is served and what the client asked for decide together. Live is served to everyone.
// Delayed goes to clients that asked for it, after notice 10167, while others get error 354. With
// no data served, the error is 10168 for those who asked for delayed data and 354 for the rest.
void Session::request_market_data(const std::vector<std::string>& fields) {
  // id, version, ticker id, con id, symbol, security type, ...
  auto ticker_id = read_int(fields, 2);
  if (!ticker_id || fields.size() < 6) return reject_malformed(fields);
  bool listed = false;
  {
    std::lock_guard lock(sim_.mutex_);
    listed = sim_.book_.find_contract(fields[4]) != nullptr;
  }
  if (!listed) {
    send(answers::error_message(server_version_, *ticker_id, kNoSecurityDefinition,
                                "No security definition has been found for the request"));
    return;
  }
  // Type 3 and every higher number count as asking for delayed data.
  bool wants_delayed = requested_data_type_ >= kDelayedData;
  auto served = sim_.config_.market_data;
  if (served == TwsSimMarketData::None || (served == TwsSimMarketData::Delayed && !wants_delayed)) {
    if (served == TwsSimMarketData::None && wants_delayed) {
      send(answers::error_message(
          server_version_, *ticker_id, kDelayedNotEnabled,
          "Requested market data is not subscribed. Delayed market data is not enabled."));
    } else {
      send(answers::error_message(
          server_version_, *ticker_id, kNotSubscribed,
          "Requested market data is not subscribed. Check API status by selecting the Account menu then "
          "under Management choose Market Data Subscription Manager and/or Delayed Market Data."));
    }
    return;
  }
  bool delayed = served == TwsSimMarketData::Delayed;
  if (delayed) {
    send(answers::error_message(server_version_, *ticker_id, kDelayedInstead,
                                "Requested market data is not subscribed. Displaying delayed market data."));
  }
  // Stored before the first quote, because send_line_quote looks the line up to choose its tick
  // types. A ticker id used again replaces its line.
  lines_[*ticker_id] = Line{fields[4], delayed};
  send(answers::market_data_type(*ticker_id, delayed ? kDelayedData : kLiveData));
  send_line_quote(*ticker_id, fields[4]);
}

void Session::cancel_market_data(const std::vector<std::string>& fields) {
  // id, version, ticker id
  if (auto ticker_id = read_int(fields, 2)) lines_.erase(*ticker_id);
}

// Sends nothing when the line has been cancelled or the book has no quote for the symbol.
void Session::send_line_quote(int ticker_id, const std::string& symbol) {
  auto line = lines_.find(ticker_id);
  if (line == lines_.end()) return;
  std::optional<TwsSimQuote> quote;
  {
    std::lock_guard lock(sim_.mutex_);
    quote = sim_.book_.quote(symbol);
  }
  if (!quote) return;
  const LineTicks& ticks = line->second.delayed ? kDelayedTicks : kLiveTicks;
  send(answers::tick_price(ticker_id, ticks.bid, quote->bid));
  send(answers::tick_price(ticker_id, ticks.ask, quote->ask));
  send(answers::tick_price(ticker_id, ticks.last, quote->last));
}

// Sends the given price as it is, without touching the book, so the next regular quote shows the
// book's own price again. The symbol is compared exactly, in the spelling the client subscribed
// with.
void Session::send_tick(const std::string& symbol, TwsSimQuoteSide side, double price) {
  for (const auto& [ticker_id, line] : lines_) {
    if (line.symbol != symbol) continue;
    const LineTicks& ticks = line.delayed ? kDelayedTicks : kLiveTicks;
    const int tick_type = side == TwsSimQuoteSide::Bid   ? ticks.bid
                          : side == TwsSimQuoteSide::Ask ? ticks.ask
                                                         : ticks.last;
    send(answers::tick_price(ticker_id, tick_type, price));
  }
}

void Session::send_quotes() {
  auto lines = lines_;  // sending may close the session
  for (const auto& [ticker_id, line] : lines) send_line_quote(ticker_id, line.symbol);
}

// Joins both frames into one string so that bid and ask leave in a single write. Going through
// send_bytes skips the truncation check, and with it the lock, for every tick.
void Session::send_stream_ticks(const std::string& symbol, double bid, double ask) {
  for (const auto& [ticker_id, line] : lines_) {
    if (line.symbol != symbol) continue;
    const LineTicks& ticks = line.delayed ? kDelayedTicks : kLiveTicks;
    send_bytes(answers::tick_price(ticker_id, ticks.bid, bid).frame() +
                   answers::tick_price(ticker_id, ticks.ask, ask).frame(),
               false);
  }
}

void Session::send_events(const std::vector<BookEvent>& events) {
  for (const auto& event : events) send_event(event);
}

// Most events go to this session alone. The execution carries request id -1 because it answers no
// executions request.
void Session::send_event(const BookEvent& event) {
  if (const auto* open = std::get_if<OpenOrderEvent>(&event)) {
    send(answers::open_order(server_version_, open->order, open->contract));
  } else if (const auto* status = std::get_if<OrderStatusEvent>(&event)) {
    send(answers::order_status(server_version_, status->order, status->last_fill_price));
  } else if (const auto* execution = std::get_if<ExecutionEvent>(&event)) {
    send(answers::execution_data(server_version_, -1, execution->execution));
  } else if (const auto* commission = std::get_if<CommissionEvent>(&event)) {
    send(answers::commission_report(commission->execution));
  } else if (const auto* error = std::get_if<ErrorEvent>(&event)) {
    send(answers::error_message(server_version_, error->id, error->code, error->text));
  } else if (const auto* position = std::get_if<PositionEvent>(&event)) {
    // Position changes reach every connection that still subscribes.
    for (const auto& session : sim_.sessions_) {
      if (session->positions_subscribed())
        session->send(answers::position(position->position, position->contract));
    }
  }
}

// Applies the first pending truncation for this message id, if there is one. They are used up in
// the order they were added, so two for the same id cut two successive messages. Takes mutex_, so
// the caller must not hold it.
void Session::send(const MessageBuilder& message) {
  const std::string& payload = message.payload();
  std::optional<PendingTruncation> truncation;
  {
    std::lock_guard lock(sim_.mutex_);
    auto message_id = tws::parse_integer(payload.substr(0, payload.find('\0')));
    auto found = std::ranges::find_if(sim_.truncations_, [&](const PendingTruncation& pending) {
      return message_id && pending.message_id == *message_id;
    });
    if (found != sim_.truncations_.end()) {
      truncation = *found;
      sim_.truncations_.erase(found);
    }
  }
  if (!truncation) {
    send_bytes(message.frame(), false);
    return;
  }
  std::string cut = first_fields(payload, truncation->keep_fields);
  // This way of cutting leaves a valid frame whose length fits the shorter payload: the client
  // reads a whole message that lacks fields.
  if (truncation->how == TwsSimTruncation::Fields) {
    send_bytes(tws::frame_message(cut), false);
    return;
  }
  // The length prefix of the whole message, then only part of it.
  std::string bytes = tws::frame_message(payload).substr(0, 4) + cut;
  // The client is promised more bytes than come and then sees the connection close. For a payload
  // of 40 bytes cut to 12, it gets a length of 40, 12 bytes and the end.
  send_bytes(std::move(bytes), true);
}

// All output passes through here, which keeps messages in order. Bytes for a closed session are
// dropped silently, and a write already going picks up new entries by itself.
void Session::send_bytes(std::string bytes, bool close_after) {
  if (phase_ == Phase::Closed) return;
  outbox_.emplace_back(std::move(bytes), close_after);
  if (!writing_) write_next();
}

// Only one async_write may run on the socket at a time, or the bytes of two messages could mix.
// Its handler calls this again until the queue is empty.
void Session::write_next() {
  if (outbox_.empty() || phase_ == Phase::Closed) {
    writing_ = false;
    return;
  }
  writing_ = true;
  asio::async_write(socket_, asio::buffer(outbox_.front().first),
                    [self = shared_from_this()](boost::system::error_code error, std::size_t) {
                      // Read before the entry is removed, as the flag goes with it. Entries queued
                      // behind one that closes the connection are not sent.
                      bool close_after = self->outbox_.front().second;
                      self->outbox_.pop_front();
                      if (error || close_after) {
                        self->close();
                        return;
                      }
                      self->write_next();
                    });
}

// Calling it again does nothing. It erases the session from the server's list, so the caller must
// hold a shared_ptr of its own, or the object could be destroyed while this still runs. It also
// takes mutex_, which the caller must not hold.
void Session::close() {
  if (phase_ == Phase::Closed) return;
  phase_ = Phase::Closed;
  boost::system::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  // Cancelled waits still run their handlers, with an error, and so release the references that
  // keep the session alive.
  delay_timer_.cancel();
  pnl_timer_.cancel();
  positions_timer_.cancel();
  std::erase_if(sim_.sessions_, [this](const auto& session) { return session.get() == this; });
  std::lock_guard lock(sim_.mutex_);
  sim_.connections_[index_].open = false;
  sim_.changed_.notify_all();
}

}  // namespace

// ---- TwsSim::Impl ----

Result<void> TwsSim::Impl::open() {
  // Listening happens on the caller's thread before the server thread exists, so a failure can be
  // returned directly and the port is known when start returns.
  if (auto error = listen(config_.port)) {
    return fail(Error::io(
        fmt::format("TWS simulator cannot listen on 127.0.0.1:{}: {}", config_.port, error.message())));
  }
  port_ = acceptor_.local_endpoint().port();
  // The first accept and the quote timer are set up before the thread starts, so nothing runs at
  // the same time as this.
  accept();
  schedule_quotes();
  work_.emplace(io_.get_executor());
  thread_ = std::thread([this] {
    // An exception from a handler leaves run(), which may simply be called again. A normal return
    // means that the context was stopped, and ends the thread.
    for (;;) {
      try {
        io_.run();
        return;
      } catch (...) {
        // A handler failed; the server keeps serving the other connections.
      }
    }
  });
  return {};
}

// Each step runs only if the one before succeeded. On failure the acceptor is closed again, so
// that is_open() tells callers whether the simulator is listening.
boost::system::error_code TwsSim::Impl::listen(std::uint16_t port) {
  boost::system::error_code error;
  tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  acceptor_.open(endpoint.protocol(), error);
  // Lets a restart bind the same port while connections from before still linger in the system.
  if (!error) acceptor_.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) acceptor_.bind(endpoint, error);
  if (!error) acceptor_.listen(asio::socket_base::max_listen_connections, error);
  if (error) {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
  }
  return error;
}

void TwsSim::Impl::accept() {
  acceptor_.async_accept([this](boost::system::error_code error, tcp::socket socket) {
    if (error) {
      // An error on one connection does not end accepting. Only a closed acceptor or a cancelled
      // operation ends the chain, which listen and accept then start afresh.
      if (acceptor_.is_open() && error != asio::error::operation_aborted) accept();
      return;
    }
    int index = 0;
    // Read once, so that the record below and the action taken agree even if the setting changes
    // meanwhile.
    bool reset = reset_on_accept_;
    {
      std::lock_guard lock(mutex_);
      index = static_cast<int>(connections_.size());
      // The index is the entry's position, taken under the same lock. A connection about to be
      // reset is recorded as already closed, as no session will do so later.
      connections_.push_back(TwsSimConnection{index, "", 0, std::nullopt, !reset});
      changed_.notify_all();
    }
    if (reset) {
      boost::system::error_code ignored;
      // With a linger time of zero, close sends a reset instead of an orderly end.
      socket.set_option(asio::socket_base::linger(true, 0), ignored);
      socket.close(ignored);
    } else {
      // Answers are many small frames; do not hold them back for coalescing.
      boost::system::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      auto session = std::make_shared<Session>(*this, std::move(socket), index);
      sessions_.push_back(session);
      session->start();
    }
    accept();
  });
}

void TwsSim::Impl::schedule_quotes() {
  // An interval of zero turns the price walk off altogether; prices then move only through
  // set_price.
  if (config_.quote_interval.count() <= 0) return;
  quote_timer_.expires_after(config_.quote_interval);
  quote_timer_.async_wait([this](boost::system::error_code error) {
    if (error) return;
    std::vector<BookEvent> events;
    {
      std::lock_guard lock(mutex_);
      // One lock covers both, so no other thread sees the new prices before the resting orders
      // they reach have been worked.
      book_.step_prices(random_);
      events = book_.work_resting_orders();
    }
    auto sessions = sessions_;
    // Clients see the new quotes before the fills that these caused.
    for (const auto& session : sessions) session->send_quotes();
    deliver(events);
    // Started again only after the work is done, so the interval runs from the end of one round to
    // the start of the next.
    schedule_quotes();
  });
}

// Works out how many numbers should have gone out by now and sends those still owed, so a late
// timer is made up for by a burst. The rate thus holds on average, whatever the timer's precision.
void TwsSim::Impl::stream_quotes(std::uint64_t generation) {
  if (!stream_ || generation != stream_generation_) return;
  const auto& settings = stream_->settings;
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - stream_->start).count();
  // The one added sends number 1 at once. At 1000 per second, 2.5 ms after the start gives 2 + 1 =
  // 3 numbers due.
  auto due = static_cast<std::uint64_t>(elapsed * settings.per_second) + 1;
  // A count of zero means no limit.
  if (settings.count != 0) due = std::min(due, settings.count);
  for (; stream_->sent < due; ++stream_->sent) {
    const std::uint64_t n = stream_->sent + 1;
    {
      std::lock_guard lock(stream_mutex_);
      // Taken before the number is sent, so that a delay measured from it covers the sending too.
      stream_send_times_.push_back(std::chrono::steady_clock::now());
    }
    stream_sent_.store(n);
    // The number itself is the bid, and the ask lies 0.5 above it, so a receiver can tell from the
    // price which send time belongs to a tick.
    const auto price = static_cast<double>(n);
    auto sessions = sessions_;  // sending may close a session
    for (const auto& session : sessions) session->send_stream_ticks(settings.symbol, price, price + 0.5);
  }
  if (settings.count != 0 && stream_->sent >= settings.count) {
    stream_.reset();
    return;
  }
  stream_timer_.expires_after(std::chrono::milliseconds(1));
  stream_timer_.async_wait([this, generation](boost::system::error_code error) {
    if (!error) stream_quotes(generation);
  });
}

// The caller waits until the task is done, which is why tasks may capture its locals by reference.
// It must not hold mutex_: tasks take it, and so does the check here. After stop the task is
// skipped without notice.
void TwsSim::Impl::run_on_io(const std::function<void()>& task) {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
  }
  // On the server thread itself, posting and waiting would block the very thread that has to run
  // the task.
  if (std::this_thread::get_id() == thread_.get_id()) {
    task();
    return;
  }
  std::promise<void> done;
  asio::post(io_, [&] {
    task();
    done.set_value();
  });
  done.get_future().wait();
}

// Takes a function instead of a finished message because the layout depends on the version each
// session negotiated.
void TwsSim::Impl::broadcast(const std::function<MessageBuilder(int server_version)>& message) {
  auto sessions = sessions_;  // sending may close a session, which edits the list
  for (const auto& session : sessions) {
    if (session->api_started()) session->send(message(session->server_version()));
  }
}

// An order may be filled by a price move when no request is being handled, so each event has to
// find its client. Events of an owner who is not connected go nowhere, and so does an error
// without a client id.
void TwsSim::Impl::deliver(const std::vector<BookEvent>& events) {
  auto owner_of = [](const BookEvent& event) -> std::optional<std::int32_t> {
    if (const auto* open = std::get_if<OpenOrderEvent>(&event)) return open->order.client_id;
    if (const auto* status = std::get_if<OrderStatusEvent>(&event)) return status->order.client_id;
    if (const auto* execution = std::get_if<ExecutionEvent>(&event)) return execution->execution.client_id;
    if (const auto* commission = std::get_if<CommissionEvent>(&event)) return commission->execution.client_id;
    if (const auto* error = std::get_if<ErrorEvent>(&event)) return error->client_id;
    return std::nullopt;
  };
  auto sessions = sessions_;  // sending may close a session
  for (const auto& event : events) {
    if (std::holds_alternative<PositionEvent>(event)) {
      // Any session sends it on to every subscriber.
      if (!sessions.empty()) sessions.front()->send_event(event);
      continue;
    }
    auto owner = owner_of(event);
    for (const auto& session : sessions) {
      if (session->api_started() && owner && session->client_id() == *owner) session->send_event(event);
    }
  }
}

// Closes everything on the server thread first, then marks the server as stopped so that later
// tasks are skipped, and only then ends the context and joins the thread. A second call finds
// stopped_ set and returns.
void TwsSim::Impl::stop() {
  run_on_io([this] {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    quote_timer_.cancel();
    restart_timer_.cancel();
    stream_.reset();
    stream_timer_.cancel();
    auto sessions = sessions_;
    for (const auto& session : sessions) session->close();
  });
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
  }
  work_.reset();
  // Ends run() even if handlers are still waiting; the join below relies on it.
  io_.stop();
  if (thread_.joinable()) thread_.join();
}

// ---- TwsSim ----

Result<std::unique_ptr<TwsSim>> TwsSim::start(TwsSimConfig config) {
  // When opening fails the Impl is destroyed here, before any thread has been started.
  auto impl = std::make_unique<Impl>(std::move(config));
  if (auto opened = impl->open(); !opened) return fail(opened.error());
  return std::unique_ptr<TwsSim>(new TwsSim(std::move(impl)));
}

TwsSim::TwsSim(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

TwsSim::~TwsSim() {
  stop();
}

std::uint16_t TwsSim::port() const {
  // Needs no lock: the port is set before the server thread starts and does not change afterwards,
  // even over a restart.
  return impl_->port_;
}

std::string TwsSim::address() const {
  return fmt::format("127.0.0.1:{}", impl_->port_);
}

void TwsSim::stop() {
  impl_->stop();
}

// Refusing closes the listening socket and leaves open connections alone. Allowing again binds the
// same port; if that fails, the simulator stays closed to new clients.
void TwsSim::set_refuse_connections(bool refuse) {
  impl_->run_on_io([this, refuse] {
    if (refuse) {
      boost::system::error_code ignored;
      impl_->acceptor_.close(ignored);
    } else if (!impl_->acceptor_.is_open() && !impl_->listen(impl_->port_)) {
      impl_->accept();
    }
  });
}

// Acts on connections accepted from now on; sessions already open are not touched.
void TwsSim::set_reset_on_accept(bool reset) {
  impl_->reset_on_accept_ = reset;
}

void TwsSim::set_close_after_handshake(bool close) {
  impl_->close_after_handshake_ = close;
}

void TwsSim::set_no_managed_accounts(bool none) {
  impl_->no_managed_accounts_ = none;
}

void TwsSim::set_answer_delay(std::chrono::milliseconds delay) {
  impl_->answer_delay_ms_ = delay.count();
}

// Waits for the next message with this id to any client. Calls add up, one cut message each.
void TwsSim::truncate_next(int message_id, std::size_t keep_fields, TwsSimTruncation how) {
  std::lock_guard lock(impl_->mutex_);
  impl_->truncations_.push_back(PendingTruncation{message_id, keep_fields, how});
}

void TwsSim::set_cancel_answer(TwsSimCancelAnswer answer) {
  impl_->cancel_answer_ = answer;
}

void TwsSim::set_position_pacing(std::chrono::milliseconds interval) {
  impl_->position_pacing_ms_ = interval.count();
}

// Stores the order and shows it to every session that has started the API, not only to the client
// that owns it. What is sent is the stored order, which has its permanent id.
void TwsSim::push_open_order(const TwsSimOrder& order) {
  impl_->run_on_io([&] {
    TwsSimOrder stored;
    TwsSimContract contract;
    {
      std::lock_guard lock(impl_->mutex_);
      stored = impl_->book_.store(order);
      contract = impl_->book_.contract_for(order.con_id, order.symbol);
    }
    impl_->broadcast([&](int version) { return answers::open_order(version, stored, contract); });
  });
}

// Puts the order into the book without telling anyone; clients see it when they next ask for open
// orders.
void TwsSim::add_order(const TwsSimOrder& order) {
  std::lock_guard lock(impl_->mutex_);
  impl_->book_.store(order);
}

// The status goes out even when the book does not hold the order; the permanent id and client id
// then keep their defaults.
void TwsSim::push_order_status(std::int32_t order_id, const std::string& status, double filled,
                               double remaining, double average_fill_price) {
  impl_->run_on_io([&] {
    std::optional<TwsSimOrder> updated;
    {
      std::lock_guard lock(impl_->mutex_);
      updated = impl_->book_.update_status(order_id, status, filled, average_fill_price);
    }
    TwsSimOrder shown;  // the status message carries only these amounts
    shown.order_id = order_id;
    shown.status = status;
    shown.filled = filled;
    // With 30 filled and 70 remaining the quantity is 100.
    shown.quantity = filled + remaining;
    shown.average_fill_price = average_fill_price;
    if (updated) {
      shown.perm_id = updated->perm_id;
      shown.client_id = updated->client_id;
    }
    impl_->broadcast([&](int version) { return answers::order_status(version, shown, average_fill_price); });
  });
}

void TwsSim::push_error(int id, int code, const std::string& message) {
  impl_->run_on_io([&] {
    impl_->broadcast([&](int version) { return answers::error_message(version, id, code, message); });
  });
}

// Sends nothing by itself: subscribers get the new numbers with their next periodic update.
void TwsSim::set_pnl(const std::string& account, TwsSimPnl pnl) {
  std::lock_guard lock(impl_->mutex_);
  impl_->book_.set_pnl(account, pnl);
}

// Sends no position messages, not even to subscribers; the new list shows when a client next
// requests positions.
void TwsSim::set_positions(std::vector<TwsSimPosition> positions) {
  std::lock_guard lock(impl_->mutex_);
  impl_->book_.set_positions(std::move(positions));
}

void TwsSim::set_summary(std::vector<TwsSimSummaryRow> rows) {
  std::lock_guard lock(impl_->mutex_);
  impl_->book_.set_summary(std::move(rows));
}

// Listening goes on, so clients may connect again at once.
void TwsSim::close_connections() {
  impl_->run_on_io([this] {
    auto sessions = impl_->sessions_;
    for (const auto& session : sessions) session->close();
  });
}

// Returns as soon as the sessions are closed and does not wait for down_for; a timer on the server
// thread opens the port again.
void TwsSim::restart(std::chrono::milliseconds down_for, TwsSimRestart how) {
  impl_->run_on_io([this, down_for, how] {
    boost::system::error_code ignored;
    impl_->acceptor_.close(ignored);
    auto sessions = impl_->sessions_;
    {
      std::lock_guard lock(impl_->mutex_);
      // Counted from the moment of closing: 500 ms down and ids held for 2000 ms refuse an old
      // client id for 2.5 seconds, of which the last two have the port open.
      const auto held_until = std::chrono::steady_clock::now() + down_for + how.client_ids_held_for;
      // Must come before the sessions are closed, since api_started is false afterwards and no id
      // would be held.
      for (const auto& session : sessions) {
        if (auto client_id = session->client_id(); client_id && session->api_started()) {
          impl_->held_client_ids_[*client_id] = held_until;
        }
      }
      if (how.reset_order_ids) impl_->book_.reset_order_ids();
    }
    for (const auto& session : sessions) session->close();
    impl_->restart_timer_.expires_after(down_for);
    impl_->restart_timer_.async_wait([impl = impl_.get()](boost::system::error_code error) {
      // The port may already be open again through set_refuse_connections, and stop or another
      // restart cancels this wait with an error.
      if (error || impl->acceptor_.is_open()) return;
      if (!impl->listen(impl->port_)) impl->accept();
    });
  });
}

void TwsSim::reset_order_ids() {
  std::lock_guard lock(impl_->mutex_);
  impl_->book_.reset_order_ids();
}

void TwsSim::push_tick(const std::string& symbol, TwsSimQuoteSide side, double price) {
  impl_->run_on_io([&] {
    auto sessions = impl_->sessions_;  // sending may close a session
    for (const auto& session : sessions) session->send_tick(symbol, side, price);
  });
}

// A code without known words still goes out, as "TWS notice" and the number. The id is -1, as the
// notice belongs to no request.
void TwsSim::push_connection_notice(int code) {
  auto known = std::ranges::find(kConnectionNotices, code, &std::pair<int, std::string_view>::first);
  std::string text =
      known == std::end(kConnectionNotices) ? fmt::format("TWS notice {}", code) : std::string(known->second);
  push_error(-1, code, text);
}

void TwsSim::set_min_tick(const std::string& symbol, double min_tick) {
  std::lock_guard lock(impl_->mutex_);
  impl_->book_.set_min_tick(symbol, min_tick);
}

// Follows the order of a timed step: the book changes, then the quotes go out, then the events of
// the orders that were reached. Unlike push_tick, this changes the price the book keeps.
void TwsSim::set_price(const std::string& symbol, double last_price) {
  impl_->run_on_io([&] {
    std::vector<BookEvent> events;
    {
      std::lock_guard lock(impl_->mutex_);
      events = impl_->book_.set_price(symbol, last_price);
    }
    auto sessions = impl_->sessions_;
    for (const auto& session : sessions) session->send_quotes();
    impl_->deliver(events);
  });
}

std::optional<TwsSimQuote> TwsSim::quote(const std::string& symbol) const {
  std::lock_guard lock(impl_->mutex_);
  return impl_->book_.quote(symbol);
}

// A stream already running is replaced, and counter and send times start from nothing. The first
// number is sent before this returns.
void TwsSim::start_quote_stream(TwsSimQuoteStream stream) {
  impl_->run_on_io([this, &stream] {
    {
      std::lock_guard lock(impl_->stream_mutex_);
      impl_->stream_send_times_.clear();
      // Reserving up front keeps the vector from growing in the middle of a stream, which would
      // disturb the timing; without a limit it starts with room for 65536 times.
      impl_->stream_send_times_.reserve(stream.count != 0 ? stream.count : 1 << 16);
    }
    impl_->stream_sent_.store(0);
    impl_->stream_.emplace(Impl::Stream{std::move(stream), std::chrono::steady_clock::now(), 0});
    impl_->stream_quotes(++impl_->stream_generation_);
  });
}

// The count and the send times stay readable until the next stream starts.
void TwsSim::stop_quote_stream() {
  impl_->run_on_io([this] {
    impl_->stream_.reset();
    impl_->stream_timer_.cancel();
  });
}

std::uint64_t TwsSim::quote_stream_sent() const {
  return impl_->stream_sent_.load();
}

// Numbers start at 1; zero and numbers not yet sent give nothing.
std::optional<std::chrono::steady_clock::time_point> TwsSim::quote_stream_send_time(std::uint64_t n) const {
  std::lock_guard lock(impl_->stream_mutex_);
  if (n == 0 || n > impl_->stream_send_times_.size()) return std::nullopt;
  return impl_->stream_send_times_[n - 1];
}

// Returns a copy, as the server thread may add messages as soon as the lock is released. The other
// readers below do the same.
std::vector<TwsSimMessage> TwsSim::received() const {
  std::lock_guard lock(impl_->mutex_);
  return impl_->received_;
}

std::vector<TwsSimMessage> TwsSim::received(int message_id) const {
  std::lock_guard lock(impl_->mutex_);
  std::vector<TwsSimMessage> matching;
  for (const auto& message : impl_->received_) {
    if (message.id() == message_id) matching.push_back(message);
  }
  return matching;
}

std::vector<TwsSimConnection> TwsSim::connections() const {
  std::lock_guard lock(impl_->mutex_);
  return impl_->connections_;
}

std::vector<TwsSimOrder> TwsSim::orders() const {
  std::lock_guard lock(impl_->mutex_);
  return impl_->book_.orders();
}

std::vector<TwsSimPosition> TwsSim::positions() const {
  std::lock_guard lock(impl_->mutex_);
  return impl_->book_.positions();
}

// Waits for the count-th message with this id since the simulator started, so one that arrived
// before the call counts too. The count starts at 1; nothing is returned when the time runs out.
std::optional<TwsSimMessage> TwsSim::wait_for_message(int message_id, std::chrono::milliseconds timeout,
                                                      std::size_t count) const {
  std::unique_lock lock(impl_->mutex_);
  std::optional<TwsSimMessage> found;
  impl_->changed_.wait_for(lock, timeout, [&] {
    std::size_t seen = 0;
    for (const auto& message : impl_->received_) {
      if (message.id() == message_id && ++seen == count) {
        found = message;
        return true;
      }
    }
    return false;
  });
  return found;
}

// Counts every connection accepted so far, including closed ones and those that were reset on
// purpose.
bool TwsSim::wait_for_connections(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex_);
  return impl_->changed_.wait_for(lock, timeout, [&] { return impl_->connections_.size() >= count; });
}

// Waits for exactly this many open connections, so a count of zero waits until all have closed.
bool TwsSim::wait_for_open_connections(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex_);
  return impl_->changed_.wait_for(lock, timeout, [&] {
    return static_cast<std::size_t>(std::ranges::count_if(impl_->connections_, &TwsSimConnection::open)) ==
           count;
  });
}

// ---- TwsSimMessage ----

int TwsSimMessage::id() const {
  // Gives -1 when the first field is missing or not a number.
  return read_int(fields, 0).value_or(-1);
}

std::string TwsSimMessage::field(std::size_t index) const {
  return field_at(fields, index);
}

}  // namespace talvex::sim
