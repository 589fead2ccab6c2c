#pragma once
// The simulated broker's book: accounts, contracts, positions, summary rows,
// P&L and orders, and what placing or cancelling an order does to them.
// Pure logic without sockets; the server serialises access with its lock.

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "talvex/sim/tws_sim.h"

namespace talvex::sim {

// One fill of an order.
struct TwsSimExecution {
  std::string exec_id;
  std::int32_t order_id = 0;
  std::int32_t client_id = 0;
  std::int64_t perm_id = 0;
  std::string account;
  TwsSimContract contract;
  std::string side;  // "BOT" or "SLD"
  double shares = 0;
  double price = 0;
  double cumulative_quantity = 0;
  double average_price = 0;
  std::string time;  // "yyyyMMdd  HH:mm:ss"
  double commission = 0;
  std::optional<double> realized_pnl;  // absent for an opening fill
};

// What a request produced, in the order the messages go out.
struct OpenOrderEvent {
  TwsSimOrder order;
  TwsSimContract contract;
};
struct OrderStatusEvent {
  TwsSimOrder order;
  double last_fill_price = 0;
};
struct ExecutionEvent {
  TwsSimExecution execution;
};
struct CommissionEvent {
  TwsSimExecution execution;
};
struct ErrorEvent {
  int id = -1;
  int code = 0;
  std::string text;
  // The client whose order it concerns, when the book knows it; otherwise
  // it answers the request being handled.
  std::optional<std::int32_t> client_id{};
};
struct PositionEvent {
  TwsSimPosition position;
  TwsSimContract contract;
};
using BookEvent = std::variant<OpenOrderEvent, OrderStatusEvent, ExecutionEvent, CommissionEvent, ErrorEvent,
                               PositionEvent>;

// The leading fields of a place-order request that the book acts on.
struct OrderRequest {
  std::int32_t order_id = 0;
  std::string symbol;
  std::string sec_type;
  std::string currency;
  std::string action;
  double quantity = 0;
  std::string order_type;
  std::optional<double> limit_price;
  std::optional<double> aux_price;
  std::string tif;
  std::string account;
  bool transmit = true;
  std::int32_t parent_id = 0;
  bool outside_rth = false;
};

// Reads an OrderRequest from the fields of a place-order message (the id
// first) sent at `server_version`; nothing when a needed field is missing or
// malformed.
std::optional<OrderRequest> read_order_request(const std::vector<std::string>& fields, int server_version);

class Book {
 public:
  explicit Book(const TwsSimConfig& config);

  const std::vector<std::string>& accounts() const { return accounts_; }
  std::int32_t next_order_id() const;

  // The contract of this symbol (exact, case-insensitive), if listed.
  const TwsSimContract* find_contract(std::string_view symbol) const;
  // The listed contract of a symbol, or a stock contract made up from the
  // given id and symbol.
  TwsSimContract contract_for(std::int32_t con_id, std::string_view symbol) const;
  // Contracts whose symbol starts with `pattern`, then those whose
  // description or long name contains it (case-insensitive), at most 16.
  std::vector<TwsSimContract> matching_symbols(std::string_view pattern) const;
  // Sets a listed contract's minimum price increment.
  void set_min_tick(std::string_view symbol, double min_tick);

  // The quote of a listed contract: a bid and an ask one spread apart
  // around its last price, on its price grid.
  std::optional<TwsSimQuote> quote(std::string_view symbol) const;
  // Moves every listed contract's last price one step of a random walk,
  // on its price grid.
  void step_prices(std::mt19937_64& random);

  const std::vector<TwsSimPosition>& positions() const { return positions_; }
  void set_positions(std::vector<TwsSimPosition> positions) { positions_ = std::move(positions); }

  // The summary rows of managed accounts that the comma-separated `tags`
  // ask for, in configured order.
  std::vector<TwsSimSummaryRow> summary(std::string_view tags) const;
  void set_summary(std::vector<TwsSimSummaryRow> rows) { summary_ = std::move(rows); }

  TwsSimPnl pnl(const std::string& account) const;
  void set_pnl(const std::string& account, TwsSimPnl pnl);

  const std::vector<TwsSimOrder>& orders() const { return orders_; }
  // Orders still working, in the order they were placed.
  std::vector<TwsSimOrder> open_orders(std::optional<std::int32_t> client_id = std::nullopt) const;
  const std::vector<TwsSimExecution>& executions() const { return executions_; }

  // Places (or, for a working order id, modifies) an order for `client_id`.
  // An order sent with transmit false is held, silently; a transmitting
  // order releases the held orders of its group (its parent and the
  // parent's children) with it, in the order they were placed.
  std::vector<BookEvent> place(const OrderRequest& request, std::int32_t client_id);
  // Moves a listed contract's last price and works the resting orders the
  // new price reaches; what they did.
  std::vector<BookEvent> set_price(std::string_view symbol, double last_price);
  // Works the resting orders (protective ones included) of every listed
  // contract at its current price (after a step of the walk): a limit the
  // market came through fills.
  std::vector<BookEvent> work_resting_orders();
  // Cancels a working order of `client_id`; `answer` says how a working
  // order answers. A filled order answers 161, another finished one 10148,
  // an order id this client has not used 10147.
  std::vector<BookEvent> cancel(std::int32_t order_id, std::int32_t client_id, TwsSimCancelAnswer answer);
  // Stores an order pushed by a test, replacing the one with the same
  // permanent id, else the one with the same order id and client id; the
  // order as stored (its permanent id assigned).
  TwsSimOrder store(const TwsSimOrder& order);
  // Updates the status and amounts of the order with this id (the first
  // such), if the book holds it; that order.
  std::optional<TwsSimOrder> update_status(std::int32_t order_id, const std::string& status, double filled,
                                           double average_price);
  // Starts the order id sequence again at the configured next order id, as
  // TWS does when its API order ids are reset: the orders placed so far
  // keep their ids and permanent ids, and new orders reuse those ids under
  // new permanent ids.
  void reset_order_ids();

 private:
  // The order of the current id sequence with these ids.
  TwsSimOrder* find_order(std::int32_t order_id, std::int32_t client_id);
  std::optional<ErrorEvent> reject_reason(const OrderRequest& request, std::int32_t client_id);
  // Fills the whole remaining quantity at `price`: execution, statuses,
  // position and realized P&L.
  void fill(TwsSimOrder& order, const TwsSimContract& contract, double price, std::vector<BookEvent>& events);
  TwsSimPosition& position_of(const std::string& account, const TwsSimContract& contract);
  // Announces a transmitted order and works it: a protective order of an
  // entry not yet filled waits; anything else executes when it can.
  void release(TwsSimOrder& order, std::vector<BookEvent>& events);
  // Fills the order when the market allows it now (an IOC order that
  // cannot is cancelled).
  void execute_if_marketable(TwsSimOrder& order, std::vector<BookEvent>& events);
  // After a fill: an entry's waiting protective orders start working; a
  // protective order cancels its siblings.
  void after_fill(const TwsSimOrder& order, std::vector<BookEvent>& events);
  // Cancels a working or held order, with the status and open order that
  // say so.
  void cancel_order(TwsSimOrder& order, std::vector<BookEvent>& events);
  // The orders of `client_id` whose parent is `parent_id`.
  std::vector<TwsSimOrder*> children_of(std::int32_t parent_id, std::int32_t client_id);

  std::vector<std::string> accounts_;
  std::vector<TwsSimContract> contracts_;
  std::vector<TwsSimPosition> positions_;
  std::vector<TwsSimSummaryRow> summary_;
  std::map<std::string, TwsSimPnl> pnl_;
  std::vector<TwsSimOrder> orders_;
  std::vector<TwsSimExecution> executions_;
  std::int32_t first_order_id_ = 1;
  // orders_ before this index belong to an earlier id sequence.
  std::size_t sequence_start_ = 0;
  std::int64_t next_perm_id_ = 1000001;
};

// The current UTC time in strftime's `format`.
std::string utc_time_now(const char* format);

// True for the statuses after which an order no longer works.
bool is_done_status(std::string_view status);

}  // namespace talvex::sim
