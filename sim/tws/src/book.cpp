/*
 * Keeps a simulated brokerage account in memory and turns order requests and price changes into
 * the events a client should receive. A placed order is checked, stored, released together with
 * its group, executed if the current price allows, and then its children or siblings are updated.
 * All these steps append to one event list, so the order of the calls is the order of the
 * messages. They share the order list and work through pointers into it, so nothing may append to
 * that list while an execution is running. Orders placed before the last id reset stay stored, but
 * most lookups skip them.
 */
#include "book.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>

#include <fmt/format.h>

#include "tws/wire.h"
#include "versions.h"

namespace talvex::sim {

namespace {

// The cut comes after the matches are ordered, so the weakest ones drop out first.
constexpr std::size_t kMaxSymbolMatches = 16;

// Per-step volatility of the price walk, and the spread as a share of the
// price (at least one tick).
constexpr double kStepVolatility = 0.0004;
constexpr double kSpreadShare = 0.0002;

// Rounds to the nearest multiple of the tick: 10.004 with a tick of 0.01 becomes 10.00. A tick of
// zero or less means no grid, which also avoids dividing by zero.
double on_grid(double price, double tick) {
  return tick > 0 ? std::round(price / tick) * tick : price;
}

std::string upper(std::string_view text) {
  std::string out(text);
  // Taking the character as unsigned char matters: std::toupper is undefined for negative values,
  // which a plain char can hold for non-ASCII text.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::toupper(c); });
  return out;
}

bool contains_ignoring_case(std::string_view text, std::string_view part) {
  return upper(text).find(upper(part)) != std::string::npos;
}

std::vector<std::string> split_commas(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // The `<=` lets a trailing comma yield a last empty part: "A," gives "A" and "". An empty text
  // gives one empty part, not an empty list.
  while (start <= text.size()) {
    auto comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    parts.emplace_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return parts;
}

// Every other action counts as selling, so SSHORT and SLONG take the same side as SELL in pricing
// and position arithmetic.
bool is_buy(std::string_view action) {
  return action == "BUY";
}

// An unset price arrives as an empty field or as Java's Double.MAX_VALUE.
std::optional<double> read_price(const std::string& field) {
  auto value = tws::parse_double(field);
  if (!value || *value >= tws::kUnsetDouble) return std::nullopt;
  return value;
}

// A flat commission of half a cent a share, at least one dollar.
double commission_for(double shares) {
  // The minimum applies up to 200 shares: 100 shares cost 1.00, 1000 shares cost 5.00.
  return std::max(1.0, 0.005 * shares);
}

}  // namespace

// The expanded format and its terminator must fit the 64-byte buffer. gmtime_r fills the local
// struct and so avoids the static one that gmtime shares between callers.
std::string utc_time_now(const char* format) {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[64];
  std::strftime(text, sizeof text, format, &utc);
  return text;
}

// These states are final: an order in one of them cannot be modified or cancelled and is left out
// of the open orders. Any other text counts as still working.
bool is_done_status(std::string_view status) {
  return status == "Filled" || status == "Cancelled" || status == "ApiCancelled" || status == "Inactive";
}

std::optional<OrderRequest> read_order_request(const std::vector<std::string>& fields, int server_version) {
  // id, [version], order id, then the contract: con id, symbol, sec type,
  // expiry, strike, right, multiplier, exchange, primary exchange, currency,
  // local symbol, trading class, sec id type, sec id; then action, total
  // quantity, order type, limit price, aux price, TIF, OCA group, account,
  // open/close, origin, order ref, transmit, parent id, block order, sweep
  // to fill, display size, trigger method, outside RTH.
  std::size_t at = server_version < versions::kOrderContainer ? 2 : 1;
  constexpr std::size_t kContractFields = 14;
  constexpr std::size_t kOrderFields = 18;
  // The offsets below count from the order id: 0 is the id, 1 to 14 the contract, 15 to 32 the
  // order. That makes 33 fields, so a message needs at least 34 without the version field and 35
  // with it. Checking once here keeps each later access in bounds; longer messages pass and their
  // extra fields are ignored.
  if (fields.size() < at + 1 + kContractFields + kOrderFields) return std::nullopt;
  auto field = [&](std::size_t offset) -> const std::string& { return fields[at + offset]; };

  OrderRequest request;
  auto order_id = tws::parse_integer(field(0));
  auto quantity = tws::parse_double(field(16));
  auto parent_id = tws::parse_integer(field(27));
  // The range is checked before the casts to 32 bits, which would otherwise change an oversized id
  // silently. The sign of the quantity is not judged here; reject_reason does that and can give
  // the client a reason.
  if (!order_id || !quantity || !parent_id || *order_id < INT32_MIN || *order_id > INT32_MAX ||
      *parent_id < INT32_MIN || *parent_id > INT32_MAX) {
    return std::nullopt;
  }
  request.order_id = static_cast<std::int32_t>(*order_id);
  request.symbol = field(2);
  request.sec_type = field(3);
  request.currency = field(10);
  request.action = field(15);
  request.quantity = *quantity;
  request.order_type = field(17);
  request.limit_price = read_price(field(18));
  request.aux_price = read_price(field(19));
  request.tif = field(20);
  request.account = field(22);
  // The two flags default in opposite directions: anything but "0" transmits, while only "1"
  // allows trading outside regular hours. An empty field therefore means transmit, regular hours
  // only.
  request.transmit = field(26) != "0";
  request.parent_id = static_cast<std::int32_t>(*parent_id);
  request.outside_rth = field(32) == "1";
  return request;
}

Book::Book(const TwsSimConfig& config)
    : accounts_(config.accounts),
      contracts_(config.contracts),
      positions_(config.positions),
      summary_(config.summary),
      pnl_(config.pnl),
      orders_(config.open_orders),
      first_order_id_(config.next_order_id),
      next_perm_id_(config.first_perm_id) {
  // Configured orders without a permanent id get one in list order. Ids given in the configuration
  // are kept and do not advance the counter, so they need to lie outside the range it hands out;
  // store relies on the id to recognise an order.
  for (auto& order : orders_) {
    if (order.perm_id == 0) order.perm_id = next_perm_id_++;
  }
}

// One more than the highest id used since the last reset, by whichever client, but never below the
// configured first id. With a first id of 1 and orders 5 and 3, the answer is 6.
std::int32_t Book::next_order_id() const {
  std::int32_t next = first_order_id_;
  for (std::size_t i = sequence_start_; i < orders_.size(); ++i)
    next = std::max(next, orders_[i].order_id + 1);
  return next;
}

// Moves the start of the current sequence past every stored order, so that old ids can be used
// again. Earlier orders no longer match by order id, count as children or get executed, but
// open_orders still lists them and store still finds them by permanent id.
void Book::reset_order_ids() {
  sequence_start_ = orders_.size();
}

// Ignores case and returns the first match, or null for an unknown symbol. The pointer leads into
// the book's own list, so later price changes show through it.
const TwsSimContract* Book::find_contract(std::string_view symbol) const {
  auto wanted = upper(symbol);
  for (const auto& contract : contracts_) {
    if (upper(contract.symbol) == wanted) return &contract;
  }
  return nullptr;
}

// Only changes the grid. The last price is not rounded again here; quote and step_prices apply the
// new tick when they next run.
void Book::set_min_tick(std::string_view symbol, double min_tick) {
  auto wanted = upper(symbol);
  for (auto& contract : contracts_) {
    if (upper(contract.symbol) == wanted) contract.min_tick = min_tick;
  }
}

std::optional<TwsSimQuote> Book::quote(std::string_view symbol) const {
  const TwsSimContract* contract = find_contract(symbol);
  if (!contract) return std::nullopt;
  double tick = contract->min_tick;
  // At 200.00 with a tick of 0.01 the share gives 0.04, so the quote is 199.98 to 200.02. At 20.00
  // it gives 0.004, which rounds to zero, and the spread falls back to one tick.
  double spread = std::max(tick, on_grid(contract->last_price * kSpreadShare, tick));
  double bid = on_grid(contract->last_price - spread / 2, tick);
  return TwsSimQuote{bid, on_grid(bid + spread, tick), on_grid(contract->last_price, tick)};
}

void Book::step_prices(std::mt19937_64& random) {
  std::normal_distribution<double> move(0.0, kStepVolatility);
  for (auto& contract : contracts_) {
    // Multiplying by an exponential makes moves proportional to the price and keeps them from
    // turning it negative.
    double moved = on_grid(contract.last_price * std::exp(move(random)), contract.min_tick);
    // Rounding can bring a small price down to zero, and a multiplicative walk would never leave
    // zero again; the floor prevents that. Resting orders are not tried here, so the caller runs
    // work_resting_orders to let the new prices fill them.
    contract.last_price = std::max(moved, std::max(contract.min_tick, 0.01));
  }
}

TwsSimContract Book::contract_for(std::int32_t con_id, std::string_view symbol) const {
  if (const auto* contract = find_contract(symbol)) return *contract;
  TwsSimContract made_up;
  made_up.con_id = con_id;
  made_up.symbol = std::string(symbol);
  return made_up;
}

std::vector<TwsSimContract> Book::matching_symbols(std::string_view pattern) const {
  std::vector<TwsSimContract> matches;
  // An empty pattern is a prefix of every symbol and would otherwise list them all.
  if (pattern.empty()) return matches;
  auto wanted = upper(pattern);
  for (const auto& contract : contracts_) {
    if (upper(contract.symbol).starts_with(wanted)) matches.push_back(contract);
  }
  // The second pass adds contracts that match only by description or long name. Skipping symbol
  // matches avoids duplicates and keeps those ahead of the text matches when the list is cut.
  for (const auto& contract : contracts_) {
    bool by_symbol = upper(contract.symbol).starts_with(wanted);
    if (!by_symbol && (contains_ignoring_case(contract.description, pattern) ||
                       contains_ignoring_case(contract.long_name, pattern))) {
      matches.push_back(contract);
    }
  }
  if (matches.size() > kMaxSymbolMatches) matches.resize(kMaxSymbolMatches);
  return matches;
}

std::vector<TwsSimSummaryRow> Book::summary(std::string_view tags) const {
  auto requested = split_commas(tags);
  auto asked = [&](std::string_view tag) { return std::ranges::find(requested, tag) != requested.end(); };
  std::vector<TwsSimSummaryRow> rows;
  for (const auto& row : summary_) {
    if (std::ranges::find(accounts_, row.account) == accounts_.end()) continue;
    // Ledger rows are chosen by currency, not by their tag: "$LEDGER" gives the BASE row,
    // "$LEDGER:USD" the USD row and "$LEDGER:ALL" every ledger row. Other rows need their exact
    // tag, case and blanks included.
    bool wanted = row.ledger ? asked("$LEDGER:ALL") || (asked("$LEDGER") && row.currency == "BASE") ||
                                   asked("$LEDGER:" + row.currency)
                             : asked(row.tag);
    if (wanted) rows.push_back(row);
  }
  return rows;
}

// Uses find, since operator[] would insert an entry; an unknown account gets a default value.
TwsSimPnl Book::pnl(const std::string& account) const {
  auto found = pnl_.find(account);
  return found == pnl_.end() ? TwsSimPnl{} : found->second;
}

void Book::set_pnl(const std::string& account, TwsSimPnl pnl) {
  pnl_[account] = pnl;
}

// Without a client id, the orders of all clients are listed. Orders held for a later transmit are
// left out, because the client has had no announcement of them yet.
std::vector<TwsSimOrder> Book::open_orders(std::optional<std::int32_t> client_id) const {
  std::vector<TwsSimOrder> open;
  for (const auto& order : orders_) {
    if (is_done_status(order.status) || !order.transmitted) continue;
    if (client_id && order.client_id != *client_id) continue;
    open.push_back(order);
  }
  return open;
}

// Order ids are unique only per client, so both ids must match. The pointer becomes invalid as
// soon as an order is appended.
TwsSimOrder* Book::find_order(std::int32_t order_id, std::int32_t client_id) {
  auto current =
      std::ranges::subrange(orders_.begin() + static_cast<std::ptrdiff_t>(sequence_start_), orders_.end());
  auto found = std::ranges::find_if(current, [&](const TwsSimOrder& order) {
    return order.order_id == order_id && order.client_id == client_id;
  });
  return found == orders_.end() ? nullptr : &*found;
}

// The checks run in sequence and the first failure is the one reported. An id that belongs to a
// working order passes, because that request is a modification; nothing in the book changes here.
std::optional<ErrorEvent> Book::reject_reason(const OrderRequest& request, std::int32_t client_id) {
  const int id = request.order_id;
  auto rejected = [&](std::string reason) {
    return ErrorEvent{id, 201, fmt::format("Order rejected - reason:{}", reason)};
  };
  if (id <= 0) return ErrorEvent{id, 103, "Duplicate order id"};
  const TwsSimOrder* existing = find_order(id, client_id);
  if (existing && is_done_status(existing->status)) return ErrorEvent{id, 103, "Duplicate order id"};
  if (!find_contract(request.symbol)) {
    return ErrorEvent{id, 200, "No security definition has been found for the request"};
  }
  if (request.action != "BUY" && request.action != "SELL" && request.action != "SSHORT" &&
      request.action != "SLONG") {
    return rejected(fmt::format("Invalid action {}", request.action));
  }
  // Written as a negation so that NaN is refused too, which `quantity <= 0` would let through.
  if (!(request.quantity > 0)) return rejected("The order quantity must be positive");
  if (request.order_type == "LMT" && !request.limit_price)
    return rejected("A limit order needs a limit price");
  // An empty account is accepted; place then books the order on the first managed account.
  if (!request.account.empty() && std::ranges::find(accounts_, request.account) == accounts_.end()) {
    return rejected(fmt::format("The account {} is not managed by this login", request.account));
  }
  return std::nullopt;
}

std::vector<BookEvent> Book::place(const OrderRequest& request, std::int32_t client_id) {
  std::vector<BookEvent> events;
  if (auto error = reject_reason(request, client_id)) {
    events.emplace_back(*error);
    return events;
  }
  // Cannot be null here, since reject_reason has already refused unknown symbols.
  const TwsSimContract contract = *find_contract(request.symbol);

  TwsSimOrder* order = find_order(request.order_id, client_id);
  if (!order) {
    TwsSimOrder placed;
    placed.order_id = request.order_id;
    placed.client_id = client_id;
    placed.perm_id = next_perm_id_++;
    placed.account = request.account.empty() && !accounts_.empty() ? accounts_.front() : request.account;
    placed.con_id = contract.con_id;
    placed.symbol = contract.symbol;
    placed.action = request.action;
    placed.transmitted = false;
    orders_.push_back(placed);
    // Taken after the append, which may move the whole list. Nothing below appends another order,
    // so this pointer and those in the group stay valid.
    order = &orders_.back();
  }
  // A new order, or a modification of a working one.
  order->quantity = request.quantity;
  // A modification replaces the terms only; action, symbol, account and permanent id stay as first
  // placed.
  order->order_type = request.order_type;
  order->limit_price = request.limit_price;
  order->aux_price = request.aux_price;
  order->tif = request.tif.empty() ? "DAY" : request.tif;
  order->parent_id = request.parent_id;
  order->outside_rth = request.outside_rth;
  // Held orders produce no events. Once an order has been transmitted, a later modification takes
  // effect even if its transmit flag is off.
  if (!request.transmit && !order->transmitted) {
    order->status = "PendingSubmit";
    return events;
  }

  // The transmitting order releases its group: the parent first, then the
  // children, as they were placed.
  const std::int32_t parent_id = request.parent_id != 0 ? request.parent_id : request.order_id;
  // In a bracket of entry 10 and children 11 and 12, with only 12 transmitting, placing 12
  // collects 10, 11 and 12 in that order. The entry has to come first because release looks at the
  // parent's status to decide whether a child must wait.
  std::vector<TwsSimOrder*> group;
  if (TwsSimOrder* parent = find_order(parent_id, client_id)) group.push_back(parent);
  for (TwsSimOrder* child : children_of(parent_id, client_id)) group.push_back(child);
  for (TwsSimOrder* member : group) {
    // Members already transmitted are left alone, except the order just placed: a modification has
    // to be announced and tried against the market again.
    if (!member->transmitted || member == order) {
      member->transmitted = true;
      release(*member, events);
    }
  }
  return events;
}

void Book::release(TwsSimOrder& order, std::vector<BookEvent>& events) {
  const TwsSimOrder* parent = order.parent_id != 0 ? find_order(order.parent_id, order.client_id) : nullptr;
  // A parent that cannot be found does not hold the child back; it goes to work at once.
  const bool waits = parent && parent->status != "Filled";
  order.status = waits ? "PreSubmitted" : "Submitted";
  events.emplace_back(OpenOrderEvent{order, contract_for(order.con_id, order.symbol)});
  events.emplace_back(OrderStatusEvent{order, 0});
  // The announcement is queued before the attempt, so it precedes any fill. A waiting child gets
  // its attempt from after_fill, once the parent is filled.
  if (!waits) execute_if_marketable(order, events);
}

// Tests the order against the last price and, if it trades, fills all that remains at that price.
// A buy limit of 101 with the market at 100 fills at 100; a sell stop at 95 with the market at 94
// fills at 94. An order type not handled here simply rests, unless it is IOC.
void Book::execute_if_marketable(TwsSimOrder& order, std::vector<BookEvent>& events) {
  const TwsSimContract contract = contract_for(order.con_id, order.symbol);
  const double market = contract.last_price;
  const bool buy = is_buy(order.action);
  std::optional<double> price;
  if (order.order_type == "MKT") {
    price = market;
  } else if (order.order_type == "LMT" && order.limit_price &&
             (buy ? *order.limit_price >= market : *order.limit_price <= market)) {
    price = market;
  } else if (order.order_type == "STP" && order.aux_price &&
             (buy ? market >= *order.aux_price : market <= *order.aux_price)) {
    price = market;
  }
  if (price) {
    fill(order, contract, *price, events);
    // Runs after fill because children and siblings may react only once this order counts as
    // Filled.
    after_fill(order, events);
  } else if (order.tif == "IOC") {
    order.status = "Cancelled";
    events.push_back(OrderStatusEvent{order, 0});
  }
}

// Filling an entry puts its waiting children to work; filling a child cancels the siblings still
// open, so that only one exit of a bracket trades.
void Book::after_fill(const TwsSimOrder& order, std::vector<BookEvent>& events) {
  if (order.parent_id == 0) {
    for (TwsSimOrder* child : children_of(order.order_id, order.client_id)) {
      // The status is read anew for each child. If the first child fills at once, the nested call
      // cancels the others, and this test then skips them.
      if (!child->transmitted || child->status != "PreSubmitted") continue;
      child->status = "Submitted";
      events.emplace_back(OrderStatusEvent{*child, 0});
      execute_if_marketable(*child, events);
    }
    return;
  }
  for (TwsSimOrder* sibling : children_of(order.parent_id, order.client_id)) {
    if (sibling->order_id != order.order_id && !is_done_status(sibling->status))
      cancel_order(*sibling, events);
  }
}

// Returns the children in the order they were placed. The parent id must not be zero, since zero
// marks orders without a parent and would match all of those.
std::vector<TwsSimOrder*> Book::children_of(std::int32_t parent_id, std::int32_t client_id) {
  std::vector<TwsSimOrder*> children;
  for (std::size_t i = sequence_start_; i < orders_.size(); ++i) {
    TwsSimOrder& order = orders_[i];
    if (order.parent_id == parent_id && order.client_id == client_id) children.push_back(&order);
  }
  return children;
}

// Sets the price as given, without rounding to the tick, and at once tries the resting orders of
// all clients against it.
std::vector<BookEvent> Book::set_price(std::string_view symbol, double last_price) {
  auto wanted = upper(symbol);
  for (auto& contract : contracts_) {
    if (upper(contract.symbol) == wanted) contract.last_price = last_price;
  }
  return work_resting_orders();
}

std::vector<BookEvent> Book::work_resting_orders() {
  std::vector<BookEvent> events;
  for (std::size_t i = sequence_start_; i < orders_.size(); ++i) {
    TwsSimOrder& order = orders_[i];
    // Checked when each order's turn comes, so one cancelled by a sibling's fill earlier in this
    // pass is skipped. Children in PreSubmitted are left to after_fill.
    if (order.transmitted && order.status == "Submitted") {
      execute_if_marketable(order, events);
    }
  }
  return events;
}

// Finds the position by account and contract id, or opens a flat one. The reference holds only
// until another position is appended.
TwsSimPosition& Book::position_of(const std::string& account, const TwsSimContract& contract) {
  for (auto& position : positions_) {
    if (position.account == account && position.con_id == contract.con_id) return position;
  }
  positions_.push_back(TwsSimPosition{account, contract.con_id, contract.symbol, 0, 0});
  return positions_.back();
}

void Book::fill(TwsSimOrder& order, const TwsSimContract& contract, double price,
                std::vector<BookEvent>& events) {
  const double shares = order.quantity - order.filled;
  // Quantities are signed: positive is long, negative is short.
  const double signed_shares = is_buy(order.action) ? shares : -shares;

  TwsSimPosition& position = position_of(order.account, contract);
  std::optional<double> realized;
  // The product is negative only when the trade opposes the position. A flat position gives zero
  // and counts as opening.
  const bool closing = position.quantity * signed_shares < 0;
  if (closing) {
    // Only the part that offsets the position realizes a result. Long 100 at 50, selling 150 at 52
    // closes 100 for a gain of 200 and leaves 50 short at 52. The direction flips the sign for
    // shorts, which gain when the price falls.
    double closed = std::min(std::abs(position.quantity), shares);
    double direction = position.quantity > 0 ? 1.0 : -1.0;
    realized = closed * (price - position.average_cost) * direction;
  }
  const double before = position.quantity;
  position.quantity += signed_shares;
  if (!closing) {
    // Average weighted by size: 100 at 50 plus 50 at 53 gives 51. Absolute values make it work for
    // shorts as well. A trade that only reduces the position keeps the old average.
    position.average_cost =
        (std::abs(before) * position.average_cost + shares * price) / std::abs(position.quantity);
  } else if (before * position.quantity < 0) {
    position.average_cost = price;  // crossed through flat: the rest opened at this price
  }

  const double commission = commission_for(shares);
  auto& account_pnl = pnl_[order.account];
  // Only closing trades move the totals, net of commission: a gain of 200 with a commission of 1
  // adds 199 to both. For an opening trade the commission appears only in the execution.
  if (realized) {
    account_pnl.realized += *realized - commission;
    account_pnl.daily += *realized - commission;
  }

  order.filled = order.quantity;
  order.average_fill_price = price;
  order.status = "Filled";

  TwsSimExecution execution;
  // The running number, as eight hex digits, keeps ids distinct as long as executions are only
  // ever appended; the tenth gets 0000000a.
  execution.exec_id = fmt::format("0000e1a7.{:08x}.01.01", executions_.size() + 1);
  execution.order_id = order.order_id;
  execution.client_id = order.client_id;
  execution.perm_id = order.perm_id;
  execution.account = order.account;
  execution.contract = contract;
  execution.side = is_buy(order.action) ? "BOT" : "SLD";
  execution.shares = shares;
  execution.price = price;
  execution.cumulative_quantity = order.filled;
  execution.average_price = price;
  execution.time = utc_time_now("%Y%m%d  %H:%M:%S");  // TWS puts two blanks here
  execution.commission = commission;
  execution.realized_pnl = realized;
  executions_.push_back(execution);

  // Queued after the order and position are updated, so the events describe the final state. The
  // commission follows its execution, and both carry the same execution id for the client to pair
  // them.
  events.push_back(ExecutionEvent{execution});
  events.push_back(OrderStatusEvent{order, price});
  events.push_back(OpenOrderEvent{order, contract});
  events.push_back(CommissionEvent{execution});
  events.push_back(PositionEvent{position, contract});
}

std::vector<BookEvent> Book::cancel(std::int32_t order_id, std::int32_t client_id,
                                    TwsSimCancelAnswer answer) {
  std::vector<BookEvent> events;
  TwsSimOrder* order = find_order(order_id, client_id);
  if (!order) {
    events.emplace_back(
        ErrorEvent{order_id, 10147,
                   fmt::format("OrderId {} that needs to be cancelled is not found.", order_id), client_id});
    return events;
  }
  // Tested before the general check for final states, which includes Filled and would give the
  // wrong error code.
  if (order->status == "Filled") {
    events.emplace_back(
        ErrorEvent{order_id, 161,
                   fmt::format("Cancel attempted when order is not in a cancellable state. Order permId ={}",
                               order->perm_id),
                   client_id});
  } else if (is_done_status(order->status) || answer == TwsSimCancelAnswer::NoticeOnly) {
    events.emplace_back(
        ErrorEvent{order_id, 10148,
                   fmt::format("OrderId {} that needs to be cancelled cannot be cancelled, state: {}.",
                               order_id, order->status),
                   client_id});
  } else if (answer == TwsSimCancelAnswer::Confirm) {
    // Only a confirmed answer changes the book. With an answer that is neither Confirm nor
    // NoticeOnly, a working order stays as it is and no event is returned.
    cancel_order(*order, events);
    // An entry takes its protective orders with it.
    for (TwsSimOrder* child : children_of(order_id, client_id)) {
      if (!is_done_status(child->status)) cancel_order(*child, events);
    }
  }
  return events;
}

void Book::cancel_order(TwsSimOrder& order, std::vector<BookEvent>& events) {
  // As for fills, the final state comes as a status and as an open order,
  // so that a client that knew the order only from a snapshot sees it end.
  // An order held untransmitted was never announced: it just goes.
  const bool announced = order.transmitted;
  order.status = "Cancelled";
  if (announced) {
    events.emplace_back(OrderStatusEvent{order, 0});
    events.emplace_back(OpenOrderEvent{order, contract_for(order.con_id, order.symbol)});
  }
  events.emplace_back(ErrorEvent{order.order_id, 202, "Order Canceled - reason:", order.client_id});
}

// Puts an order into the book as given, with no checks, events or execution. A permanent id is
// looked up among all orders, even those before a reset; without one, order and client id are
// matched within the current sequence.
TwsSimOrder Book::store(const TwsSimOrder& order) {
  TwsSimOrder stored = order;
  TwsSimOrder* existing = nullptr;
  if (order.perm_id != 0) {
    auto same = std::ranges::find(orders_, order.perm_id, &TwsSimOrder::perm_id);
    if (same != orders_.end()) existing = &*same;
  } else {
    existing = find_order(order.order_id, order.client_id);
  }
  if (existing) {
    // Keeps the known permanent id when the caller gave none, as the whole stored order is
    // overwritten next.
    if (stored.perm_id == 0) stored.perm_id = existing->perm_id;
    *existing = stored;
    return stored;
  }
  if (stored.perm_id == 0) stored.perm_id = next_perm_id_++;
  orders_.push_back(stored);
  return stored;
}

std::optional<TwsSimOrder> Book::update_status(std::int32_t order_id, const std::string& status,
                                               double filled, double average_price) {
  auto current =
      std::ranges::subrange(orders_.begin() + static_cast<std::ptrdiff_t>(sequence_start_), orders_.end());
  // Matches by order id alone, so if two clients use the same id the earlier order is taken. Only
  // the order's own fields change: positions, executions and profit figures stay untouched, and
  // sending the result is left to the caller.
  auto order = std::ranges::find(current, order_id, &TwsSimOrder::order_id);
  if (order == orders_.end()) return std::nullopt;
  order->status = status;
  order->filled = filled;
  order->average_fill_price = average_price;
  return *order;
}

}  // namespace talvex::sim
