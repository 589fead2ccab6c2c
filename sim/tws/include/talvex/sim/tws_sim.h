#pragma once
// A local server that speaks the server side of the TWS socket API, the way
// TWS and IB Gateway speak it: the "API\0" prefix and version-range
// handshake, the server version and connection time, START_API, then
// length-framed messages of NUL-terminated fields in the layout the
// negotiated server version requires. It listens on 127.0.0.1 only.
//
// Tests start it in-process (TwsSim::start with port 0 picks a free port);
// `talvex-sim tws` runs it in the foreground as the IBKR demo.
//
// What it answers: next valid id, managed accounts, positions (+end),
// account summary by group and tags (+end, "$LEDGER" rows per currency),
// all open orders (open order, order status, end), P&L per account pushed
// periodically, matching symbols, contract details (+end), executions,
// current time, place order (open order, statuses, execution, commission
// report; market orders fill at once, limit orders fill when marketable and
// rest otherwise; orders sent with transmit false are held until their
// group's transmitting order; protective orders of an entry wait for its
// fill, then work as one-cancels-other, a stop triggering when the price
// crosses it) and cancel order ("Cancelled", or a notice when the order
// cannot be cancelled: 161 filled, 10148 otherwise finished, 10147 not an
// order of that client), market data (reqMarketDataType, reqMktData,
// cancelMktData: bid, ask and last ticks, live or delayed as configured,
// moving by a random walk when a quote interval is set, or numbered by a
// benchmark's quote stream). Every framed message received is recorded with its decoded fields and arrival
// time.
//
// Thread safety: every member function may be called from any thread. The
// server runs on a thread of its own.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "talvex/error.h"

namespace talvex::sim {

// The range of server versions the simulator negotiates. A client offering
// "v{min}..{max}" gets min(max, the configured maximum); a client whose
// range lies wholly outside is disconnected after the prefix.
inline constexpr int kTwsSimMinServerVersion = 100;
inline constexpr int kTwsSimMaxServerVersion = 193;

// A tradable contract: answers matching symbols and contract details, and
// prices orders (market orders fill at `last_price`; a limit buy fills when
// its limit is at or above it, a limit sell when at or below).
struct TwsSimContract {
  std::int32_t con_id = 0;
  std::string symbol;
  std::string sec_type = "STK";
  std::string primary_exchange = "NASDAQ";
  std::string currency = "USD";
  std::string description;  // matching symbols only; empty is sent as empty
  std::string long_name;    // contract details
  double min_tick = 0.01;
  std::string multiplier;     // text as TWS sends it; empty for stocks
  std::string trading_hours;  // entries separated by ';'
  double last_price = 100.0;
};

// One position row, sent for every account of the login.
struct TwsSimPosition {
  std::string account;
  std::int32_t con_id = 0;
  std::string symbol;
  double quantity = 0;  // negative when short
  double average_cost = 0;
};

// One account summary row. Rows with `ledger` set answer the "$LEDGER"
// tags: "$LEDGER:ALL" asks for every currency, "$LEDGER" for "BASE" only,
// "$LEDGER:EUR" for one currency. Other rows answer when their tag is
// requested. Rows are sent account by account, in configured order.
struct TwsSimSummaryRow {
  std::string account;
  std::string tag;
  std::string value;
  std::string currency;
  bool ledger = false;
};

// An order on the simulated book.
struct TwsSimOrder {
  std::int32_t order_id = 0;
  std::int32_t client_id = 0;  // 0: placed elsewhere (another client, TWS itself)
  std::int64_t perm_id = 0;    // 0: assigned by the simulator
  std::string account;
  std::int32_t con_id = 0;
  std::string symbol;
  std::string action = "BUY";  // "BUY", "SELL", "SSHORT", "SLONG"
  double quantity = 0;
  std::string order_type = "LMT";  // "LMT", "MKT", "STP", "STP LMT", "TRAIL", ...
  std::optional<double> limit_price;
  std::optional<double> aux_price;
  std::string tif = "DAY";  // "DAY", "GTC", "IOC", "GTD", "OPG", "FOK", "DTC"
  std::string status = "Submitted";
  double filled = 0;
  double average_fill_price = 0;
  // False: the order is announced by its open order message only, with no
  // order status message after it.
  bool announce_status = true;
  // The order id of the entry a protective order belongs to (0: none). A
  // protective order waits ("PreSubmitted") until its entry fills, then
  // works; the first of an entry's protective orders to fill cancels the
  // others.
  std::int32_t parent_id = 0;
  // False while TWS holds the order untransmitted: placed with transmit
  // false and not yet released by a transmitting order of its group. Such
  // an order is never announced, never works and survives a dropped
  // connection; a cancel removes it.
  bool transmitted = true;
  bool outside_rth = false;
};

// What market data the simulator serves on reqMktData.
enum class TwsSimMarketData {
  Live,     // market data type 1, ticks 1, 2 and 4
  Delayed,  // to a client that asked for type 3 or 4: notice 10167, type 3,
            // ticks 66, 67 and 68; to any other client error 354
  None,     // error 354; 10168 to a client that asked for type 3 or 4
};

// What a market data line shows for a listed contract: a bid and an ask one
// spread apart around its last price, on its price grid.
struct TwsSimQuote {
  double bid = 0;
  double ask = 0;
  double last = 0;
};

// The daily, unrealized and realized P&L of one account.
struct TwsSimPnl {
  double daily = 0;
  double unrealized = 0;
  double realized = 0;
};

struct TwsSimConfig {
  std::uint16_t port = 0;  // 0: an ephemeral port
  int max_server_version = kTwsSimMaxServerVersion;
  std::vector<std::string> accounts;  // the managed accounts, in order
  std::vector<TwsSimPosition> positions;
  std::vector<TwsSimSummaryRow> summary;
  std::vector<TwsSimOrder> open_orders;
  std::vector<TwsSimContract> contracts;
  std::map<std::string, TwsSimPnl> pnl;  // by account; other accounts get zeros
  std::chrono::milliseconds pnl_interval{1000};
  std::int32_t next_order_id = 1;
  // The permanent id of the first order without one; each later order
  // takes the next. TWS's permanent ids never repeat: a simulator started
  // again after another can begin beyond the earlier one's.
  std::int64_t first_perm_id = 1000001;
  TwsSimMarketData market_data = TwsSimMarketData::Live;
  // How often listed prices move and open lines get fresh ticks; 0 keeps
  // prices where they are (lines get their first ticks only).
  std::chrono::milliseconds quote_interval{0};
  // Sends the data-farm notices (codes 2104, 2106, 2158, order id -1) that
  // TWS sends after START_API.
  bool farm_notices = true;

  // The demo book: a paper and a live account, a few positions, summary rows
  // with "$LEDGER" rows in USD, EUR and BASE and a non-numeric
  // "AccountType", two resting orders, stock contracts with prices.
  static TwsSimConfig demo();
};

// One framed message received after the handshake, fields decoded (the
// message id is fields[0]).
struct TwsSimMessage {
  int connection = 0;            // index into connections()
  std::optional<int> client_id;  // from the connection's START_API
  std::vector<std::string> fields;
  std::chrono::steady_clock::time_point received_at;

  // The message id, or -1 when the first field is not a number.
  int id() const;
  // The field at `index`, or an empty text past the end.
  std::string field(std::size_t index) const;
};

// One accepted connection.
struct TwsSimConnection {
  int index = 0;
  std::string version_range;  // as the client sent it, e.g. "v100..187"
  int server_version = 0;     // 0 until negotiated
  std::optional<int> client_id;
  bool open = false;
};

// How the simulator answers a cancel request for a working order.
enum class TwsSimCancelAnswer {
  Confirm,     // order status "Cancelled", open order in that state, notice 202
  NoticeOnly,  // notice 10148 only ("cannot be cancelled"); the order keeps working
  Silent,      // nothing at all
};

// A quote stream for benchmarks: for each sequence number n (from 1), every
// open market data line of `symbol` on every connection gets a bid tick of n
// and an ask tick of n + 0.5 (live or delayed tick types, as the line is),
// both in one write. The book's own prices stay where they are.
struct TwsSimQuoteStream {
  std::string symbol = "AAPL";
  double per_second = 1000.0;
  std::uint64_t count = 0;  // 0: until stop_quote_stream
};

// What a restart keeps of the sessions it drops.
struct TwsSimRestart {
  // Once listening again, a client id of a dropped session answers 326
  // (in use) for this long, as TWS does while it has not let the old
  // session go.
  std::chrono::milliseconds client_ids_held_for{0};
  // The order id sequence starts again at the configured next order id
  // (see reset_order_ids).
  bool reset_order_ids = false;
};

// A price of a market data line.
enum class TwsSimQuoteSide { Bid, Ask, Last };

// How truncate_next cuts a message.
enum class TwsSimTruncation {
  Fields,  // a well-framed message with only its first fields
  Frame,   // the length prefix promises the whole message; the bytes stop
           // short and the connection is closed
};

class TwsSim {
 public:
  // Binds 127.0.0.1:config.port and starts serving. Fails with an IoError
  // when the port cannot be bound.
  static Result<std::unique_ptr<TwsSim>> start(TwsSimConfig config);

  ~TwsSim();
  TwsSim(const TwsSim&) = delete;
  TwsSim& operator=(const TwsSim&) = delete;

  std::uint16_t port() const;
  // "127.0.0.1:{port}", the form the adapter's gateway_address takes.
  std::string address() const;
  // Closes every connection and the listener; waits for the server thread.
  // Idempotent; the destructor calls it.
  void stop();

  // ---- Fault knobs (apply to what happens after the call) ----
  // Stops listening, so connecting fails with "connection refused"; false
  // listens again on the same port.
  void set_refuse_connections(bool refuse);
  // Accepts and at once resets new connections (the client reads "connection
  // reset").
  void set_reset_on_accept(bool reset);
  // Closes a connection as soon as its START_API arrives, before answering.
  void set_close_after_handshake(bool close);
  // Answers managed accounts with an empty list.
  void set_no_managed_accounts(bool none);
  // Waits this long before handling each request (0: no delay).
  void set_answer_delay(std::chrono::milliseconds delay);
  // Cuts the next outgoing message with this message id to its first
  // `keep_fields` fields (the id counts as one).
  void truncate_next(int message_id, std::size_t keep_fields,
                     TwsSimTruncation how = TwsSimTruncation::Fields);
  void set_cancel_answer(TwsSimCancelAnswer answer);
  // Sends the rows and the end marker of positions answers this far apart,
  // one answer after another, as a slow TWS does; cancelling the positions
  // drops what is left to send. 0 (the default): each answer at once.
  void set_position_pacing(std::chrono::milliseconds interval);

  // ---- Book changes and pushes (to every connection that started the API) ----
  void push_open_order(const TwsSimOrder& order);  // also stores it on the book
  // Stores an order on the book without pushing it: it reaches clients
  // through the all-open-orders answer only, as another client's order does.
  void add_order(const TwsSimOrder& order);
  // A status of the first order with this id on the book, with its
  // permanent id and client id (zeros when the book has no such order).
  void push_order_status(std::int32_t order_id, const std::string& status, double filled, double remaining,
                         double average_fill_price);
  // An error or notice message (id -1 for notices not tied to a request).
  void push_error(int id, int code, const std::string& message);
  // Replaces the account's P&L; the next periodic push carries it.
  void set_pnl(const std::string& account, TwsSimPnl pnl);
  void set_positions(std::vector<TwsSimPosition> positions);
  void set_summary(std::vector<TwsSimSummaryRow> rows);
  // Drops every open connection, as a TWS restart would.
  void close_connections();
  // A TWS restart: drops every connection and refuses new ones for
  // `down_for`, then listens again on the same port.
  void restart(std::chrono::milliseconds down_for, TwsSimRestart how = {});
  // Starts the order id sequence again at the configured next order id, as
  // TWS's "reset API order ID sequence" does: orders placed so far keep
  // their ids and permanent ids, new orders reuse the ids under new
  // permanent ids, and a cancel names an order of the new sequence.
  void reset_order_ids();
  // One of TWS's notices about its own link (id -1, in TWS's words): 1100
  // lost, 1101 restored with data lost, 1102 restored with data kept;
  // 2103, 2105, 2157 a data farm broken; 2104, 2106, 2158 one back.
  void push_connection_notice(int code);
  // Sets a listed contract's minimum price increment (contract details,
  // quotes).
  void set_min_tick(const std::string& symbol, double min_tick);
  // Moves a listed contract's last price (and with it its quote), sends
  // every open line of it its quote, and works the protective orders the
  // new price reaches: a take-profit fills at its limit or better, a stop
  // triggers when the price reaches it and fills at that price.
  void set_price(const std::string& symbol, double last_price);
  // Sends every open line of `symbol` one price tick, live or delayed as
  // the line is; -1 is TWS's "no price", for a side withdrawn.
  void push_tick(const std::string& symbol, TwsSimQuoteSide side, double price);
  // The quote a line for this listed symbol shows now.
  std::optional<TwsSimQuote> quote(const std::string& symbol) const;
  // Starts a numbered quote stream, replacing any running one; its numbers
  // are due at `per_second` from now and sent as they fall due (checked
  // every millisecond).
  void start_quote_stream(TwsSimQuoteStream stream);
  void stop_quote_stream();
  // How many numbers the current stream has sent.
  std::uint64_t quote_stream_sent() const;
  // When number n was handed to the connections (steady clock), once sent.
  std::optional<std::chrono::steady_clock::time_point> quote_stream_send_time(std::uint64_t n) const;

  // ---- What the simulator saw ----
  std::vector<TwsSimMessage> received() const;
  std::vector<TwsSimMessage> received(int message_id) const;
  std::vector<TwsSimConnection> connections() const;
  std::vector<TwsSimOrder> orders() const;
  std::vector<TwsSimPosition> positions() const;

  // Waits until at least `count` messages with this id have arrived; returns
  // the count-th one (1-based), or nothing at the timeout.
  std::optional<TwsSimMessage> wait_for_message(int message_id, std::chrono::milliseconds timeout,
                                                std::size_t count = 1) const;
  // Waits until at least `count` connections have been accepted in total.
  bool wait_for_connections(std::size_t count, std::chrono::milliseconds timeout) const;
  // Waits until exactly `count` connections are open.
  bool wait_for_open_connections(std::size_t count, std::chrono::milliseconds timeout) const;

  class Impl;

 private:
  explicit TwsSim(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace talvex::sim

// `talvex-sim tws [--port N] [--accounts A,B] [--server-version V] ...`:
// runs the simulator until SIGINT or SIGTERM. argv[0] is "tws".
int run_tws_sim(int argc, char** argv);
