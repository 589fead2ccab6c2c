/*
 * Simulates the trading platform behind a client: it checks JSON requests, keeps account books and
 * orders in memory, and describes changes as push messages. A request is parsed and validated
 * before any state is touched, and the reply carries the pushes that the change causes. An order
 * enters through add_order, is tested against the quote by crossing_price and is settled by fill,
 * which updates the order, the book, the tape and linked protective orders. market_step and
 * set_price move the quotes first and then match resting orders, so these meet the new prices.
 */
#include "platform.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <expected>

#include <fmt/format.h>

namespace talvex::sim {

using nlohmann::json;

namespace {

// Shares of the gross exposure. An exposure of 10,000 needs 2,500 of initial and 2,000 of
// maintenance margin, and dividing free funds by the first rate gives a buying power of four times
// those funds.
constexpr double kMarginRate = 0.25;
constexpr double kMaintenanceRate = 0.2;
constexpr int64_t kHourMs = 3'600'000;
constexpr std::array kTimesInForce = {"DAY", "GTC", "IOC", "FOK"};

// Error descriptions can echo raw request text such as an account id or a symbol, so invalid UTF-8
// is replaced here; the default handler would throw while the reply is being written.
std::string dump(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

PlatformReply ok_reply(const json& body, std::vector<PushMessage> pushes = {}) {
  return {200, dump(body), std::move(pushes)};
}

// Parsing runs with exceptions off and yields a discarded value on bad input. Valid JSON that is
// an array or a bare number is refused too, because the callers look members up by name.
std::optional<json> parse_object(std::string_view body) {
  json value = json::parse(body, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

// A member that is null counts as missing. The pointer leads into the object passed in, so that
// object has to outlive it.
const json* member(const json& object, std::string_view name) {
  auto it = object.find(name);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

// Nothing is converted: a number where a text belongs reads as absent.
std::optional<std::string> string_member(const json& object, std::string_view name) {
  const json* value = member(object, name);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// The whole text must be a number that fits. An empty text, "12a", "+12" and a value beyond 64
// bits all give nothing, while "-5" is accepted.
std::optional<int64_t> parse_int(std::string_view text) {
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string lower(std::string_view text) {
  std::string result(text);
  // Works byte by byte. The unsigned parameter matters, because tolower is undefined for the
  // negative values a plain char may hold.
  std::ranges::transform(result, result.begin(), [](unsigned char c) { return std::tolower(c); });
  return result;
}

// The protective orders an entry may carry, by member, with the order type
// each must name.
constexpr std::pair<std::string_view, std::string_view> kProtections[] = {{"stopLoss", "STOP"},
                                                                          {"takeProfit", "LIMIT"}};

// A protection object the client marks as removed stands for none.
bool is_removed(const json& protection) {
  // Just a literal true removes the protection; the text "true" or the number 1 does not.
  const json* removed = member(protection, "removed");
  return removed != nullptr && removed->is_boolean() && removed->get<bool>();
}

// What is wrong with a protection object, if anything: it must name a
// positive fixed price, its type, and the quantity that closes the entry.
std::optional<std::string> protection_problem(const json& protection, std::string_view type,
                                              double entry_quantity) {
  if (!protection.is_object()) return "must be an object";
  // This comes before the other checks, so a removed object needs no price, type or quantity.
  if (is_removed(protection)) return std::nullopt;
  const json* price = member(protection, "fixedPrice");
  if (price == nullptr || !price->is_number() || !(price->get<double>() > 0))
    return "fixedPrice must be positive";
  // An absent orderType compares unequal to the wanted type, so it is refused here as well.
  if (string_member(protection, "orderType") != type) return fmt::format("orderType must be {}", type);
  const json* quantity = member(protection, "quantityForProtection");
  // The entry quantity arrives signed. A buy of 100 needs -100 here and a sell of 50, sent as -50,
  // needs 50. The comparison is exact, so partial protection is refused.
  if (quantity == nullptr || !quantity->is_number() || quantity->get<double>() != -entry_quantity)
    return "quantityForProtection must close the entry";
  return std::nullopt;
}

// An order request as the order and pre-check paths take it.
struct OrderRequest {
  std::string account;
  std::string symbol;
  // Optional: place_order compares it with the symbol's instrument when it is given and goes by
  // the symbol alone otherwise.
  std::optional<int64_t> instrument_id;
  // Carried into the order record and reported back. It does not steer the booking, since
  // book_fill nets by sign alone.
  std::string position_effect;
  std::string side;
  std::string type;
  std::string time_in_force;
  std::string request_id;
  double quantity = 0;  // unsigned
  // Empty for a market order, even when the client sent a price.
  std::optional<double> limit_price;
};

// Checks the form of the request and stops at the first problem, with the ready 400 reply as the
// error value. Whether the account and symbol exist is left to the callers, who look them up
// afterwards. A missing text becomes an empty one and fails the value checks below where there is
// one.
std::expected<OrderRequest, PlatformReply> read_order_request(std::string_view body) {
  auto invalid = [](std::string_view description) {
    return std::unexpected(error_reply(400, "INVALID_ORDER", description));
  };
  std::optional<json> object = parse_object(body);
  if (!object) return invalid("order request is not a JSON object");
  OrderRequest request;
  request.account = string_member(*object, "accountId").value_or("");
  request.side = string_member(*object, "orderSide").value_or("");
  request.type = string_member(*object, "orderType").value_or("");
  request.time_in_force = string_member(*object, "timeInForce").value_or("");
  request.request_id = string_member(*object, "requestId").value_or("");
  if (request.side != "BUY" && request.side != "SELL") return invalid("orderSide must be BUY or SELL");
  // A stop order cannot be entered directly. It comes into being through the stopLoss member, in
  // add_protection.
  if (request.type != "MARKET" && request.type != "LIMIT")
    return invalid(fmt::format("order type {} is not supported", request.type));
  if (std::ranges::find(kTimesInForce, request.time_in_force) == kTimesInForce.end())
    return invalid(fmt::format("time in force {} is not supported", request.time_in_force));
  if (request.request_id.empty()) return invalid("requestId is missing");

  const json* legs = member(*object, "legs");
  // The order of the tests matters: the element is touched only once the array is known to hold
  // exactly one.
  if (legs == nullptr || !legs->is_array() || legs->size() != 1 || !(*legs)[0].is_object())
    return invalid("an order has exactly one leg");
  const json& leg = (*legs)[0];
  request.symbol = string_member(leg, "symbol").value_or("");
  request.position_effect = string_member(leg, "positionEffect").value_or("");
  if (const json* id = member(leg, "instrumentId")) {
    if (!id->is_number_integer()) return invalid("instrumentId must be an integer");
    request.instrument_id = id->get<int64_t>();
  }
  if (request.position_effect != "OPENING" && request.position_effect != "CLOSING")
    return invalid("positionEffect must be OPENING or CLOSING");

  const json* quantity = member(*object, "quantity");
  if (quantity == nullptr || !quantity->is_number()) return invalid("quantity must be a number");
  double signed_quantity = quantity->get<double>();
  // Zero has to go before the sign test below, which would take it for a buy.
  if (!std::isfinite(signed_quantity) || signed_quantity == 0) return invalid("quantity must not be zero");
  // The client states the direction twice and both must agree: a sell of 50 comes as SELL with
  // -50. From here on the side carries the direction and the stored quantity is unsigned.
  if ((signed_quantity < 0) != (request.side == "SELL"))
    return invalid("quantity sign does not match the order side");
  request.quantity = std::fabs(signed_quantity);

  const json* limit = member(*object, "limitPrice");
  if (limit != nullptr) {
    // A bad limitPrice is refused for market orders as well, although their price is dropped a few
    // lines below.
    if (!limit->is_number() || !(limit->get<double>() > 0)) return invalid("limitPrice must be positive");
    request.limit_price = limit->get<double>();
  }
  if (request.type == "LIMIT" && !request.limit_price) return invalid("a limit order needs a limitPrice");
  // crossing_price treats a present limit as a bound, so one left on a market order could keep it
  // from filling.
  if (request.type == "MARKET") request.limit_price.reset();
  // Both protections are checked before anything is stored. add_protection relies on this and
  // reads the prices without testing them again.
  for (const auto& [name, type] : kProtections) {
    const json* protection = member(*object, name);
    if (protection == nullptr) continue;
    // The signed quantity is passed, not the stored absolute one, because the closing quantity
    // must have the opposite sign.
    if (auto problem = protection_problem(*protection, type, signed_quantity)) {
      return invalid(fmt::format("{}: {}", name, *problem));
    }
  }
  return request;
}

}  // namespace

// The shape shared by the failures in this code: a code for programs, a description for people,
// and no pushes, as a refused request changes nothing.
PlatformReply error_reply(unsigned status, std::string_view code, std::string_view description) {
  return {status, dump(json{{"errorCode", code}, {"description", description}}), {}};
}

// Used when the options name no accounts. An entry that gives no cash takes the default of
// DxSimAccount.
std::vector<DxSimAccount> default_accounts() {
  return {
      {.id = "P1001", .code = "DEMO-MARGIN", .paper = true, .cash_type = "MARGIN"},
      {.id = "P1002", .code = "DEMO-CASH", .paper = true, .cash_type = "CASH", .cash = 25'000.0},
      {.id = "L2001", .code = "LIVE-MARGIN", .paper = false, .cash_type = "MARGIN", .cash = 50'000.0},
  };
}

std::vector<DxSimInstrument> default_instruments() {
  return {
      {.id = 1001, .symbol = "AAPL", .description = "Apple Inc.", .price = 189.50},
      {.id = 1002, .symbol = "MSFT", .description = "Microsoft Corporation", .price = 415.30},
      {.id = 1003, .symbol = "TSLA", .description = "Tesla, Inc.", .price = 242.10},
      {.id = 1004, .symbol = "NVDA", .description = "NVIDIA Corporation", .price = 121.40},
      {.id = 1005, .symbol = "AMZN", .description = "Amazon.com, Inc.", .price = 182.70},
      {.id = 1006, .symbol = "SPY", .description = "SPDR S&P 500 ETF Trust", .type = "ETF", .price = 548.20},
  };
}

// The market is built from instruments_, so that member has to be initialized before market_. The
// order of declaration in the class decides this, not the order of this list.
Platform::Platform(const DxSimOptions& options, int64_t now_ms)
    : user_login_(options.username),
      instruments_(options.instruments.empty() ? default_instruments() : options.instruments),
      market_(instruments_, options.seed, now_ms) {
  for (const DxSimAccount& account : options.accounts.empty() ? default_accounts() : options.accounts)
    books_.push_back({.account = account, .cash = account.cash});
  // Without a choice in the options the first account becomes current. A given id is kept as it
  // stands, and accounts_message reports a null current account when no book carries it.
  current_account_ = options.current_account.empty() && !books_.empty() ? books_.front().account.id
                                                                        : options.current_account;
  // Seeding waits until the books are complete, because seed_book works out an index from the
  // book's address and fill looks the account up in books_.
  if (options.seed_history)
    for (AccountBook& book : books_) seed_book(book, now_ms);
}

// Each account starts the day with a few fills made earlier (visible after
// an order-history request), the positions they built and one working order.
void Platform::seed_book(AccountBook& book, int64_t now_ms) {
  // The book must be an element of books_ itself; the distance from the first element is its
  // index, and a copy would give a meaningless one.
  size_t index = static_cast<size_t>(&book - books_.data());
  auto instrument = [&](size_t offset) -> const DxSimInstrument& {
    // Each account starts two instruments further on and wraps at the end. With six instruments
    // the first account uses 0 to 3, the second 2 to 5 and the third 4, 5, 0 and 1. The list must
    // not be empty.
    return instruments_[(index * 2 + offset) % instruments_.size()];
  };
  struct Seed {
    size_t instrument;
    const char* side;
    double quantity;
    double price_factor;
    int64_t hours_ago;
    const char* final_status;
  };
  // With the default instruments the first account sells 50 MSFT at 415.30 * 1.01, rounded to
  // 419.45, four hours before the start.
  const Seed seeds[] = {
      {0, "BUY", 100, 0.99, 5, "COMPLETED"},
      {1, "SELL", 50, 1.01, 4, "COMPLETED"},
      {2, "BUY", 20, 0.97, 3, "CANCELED"},
  };
  for (const Seed& seed : seeds) {
    const DxSimInstrument& traded = instrument(seed.instrument);
    int64_t time = now_ms - seed.hours_ago * kHourMs;
    // Every seed is entered as working and hidden, then brought to its final state below, so that
    // completed ones pass through the same steps as live fills.
    SimOrder& order = add_order({.account = book.account.id,
                                 .symbol = traded.symbol,
                                 .side = seed.side,
                                 .type = "LIMIT",
                                 .time_in_force = "DAY",
                                 .request_id = fmt::format("gwt-uid-{}-seed", 1000 + next_order_id_ % 9000),
                                 .position_effect = "OPENING",
                                 .quantity = seed.quantity,
                                 .limit_price = to_cents(traded.price * seed.price_factor),
                                 .status = "WORKING",
                                 .created = time,
                                 .modified = time,
                                 .visible = false});
    if (std::string_view(seed.final_status) == "COMPLETED") {
      // Going through fill keeps cash, positions and order in step. It also prints the trade, so
      // seeded fills count in the market's volume.
      fill(order, *order.limit_price, time + 60'000);
    } else {
      // The fields are set directly, which is enough because a seeded order has no children to
      // cancel with it.
      order.status = seed.final_status;
      order.modified = time + 60'000;
      ++order.version;
    }
  }
  // The price of this buy lies ten percent under the market, so it rests at the start. For NVDA at
  // 121.40 the limit is 109.26, and the ask has to fall that far before it fills.
  const DxSimInstrument& resting = instrument(3);
  add_order({.account = book.account.id,
             .symbol = resting.symbol,
             .side = "BUY",
             .type = "LIMIT",
             .time_in_force = "GTC",
             .request_id = fmt::format("gwt-uid-{}-seed", 1000 + next_order_id_ % 9000),
             .position_effect = "OPENING",
             .quantity = 10,
             .limit_price = to_cents(resting.price * 0.9),
             .status = "WORKING",
             .created = now_ms - kHourMs,
             .modified = now_ms - kHourMs});
}

// Gives null for an unknown id. The pointer leads into books_, which this code extends in the
// constructor alone.
const Platform::AccountBook* Platform::find_account(std::string_view id) const {
  auto it = std::ranges::find_if(books_, [&](const AccountBook& book) { return book.account.id == id; });
  return it == books_.end() ? nullptr : &*it;
}

Platform::AccountBook* Platform::find_account(std::string_view id) {
  // Casting const away is sound here because the object itself is not const in this overload.
  return const_cast<AccountBook*>(std::as_const(*this).find_account(id));
}

const DxSimInstrument* Platform::find_instrument(std::string_view symbol) const {
  auto it = std::ranges::find_if(instruments_, [&](const auto& item) { return item.symbol == symbol; });
  return it == instruments_.end() ? nullptr : &*it;
}

SimOrder& Platform::add_order(SimOrder order) {
  // The id is given here and replaces whatever the caller set. Ids rise in the order of entry,
  // which is also the order of orders_.
  order.id = next_order_id_++;
  orders_.push_back(std::move(order));
  // The reference leads into orders_. A caller that adds further orders should keep the id and
  // look the order up again, as place_order does.
  return orders_.back();
}

// --- Wire records -------------------------------------------------------------

json Platform::order_json(const SimOrder& order) const {
  // Direction travels as the sign of the quantity, while filled and remaining quantities stay
  // unsigned. A completed sell of 50 goes out with quantity -50 and filledQuantity 50.
  double sign = order.side == "SELL" ? -1.0 : 1.0;
  const DxSimInstrument* instrument = find_instrument(order.symbol);
  json instruments = json::object();
  // An instrument that is not in the list is reported with id 0 instead of failing.
  instruments[order.symbol] = {{"id", instrument ? instrument->id : 0}, {"symbol", order.symbol}};
  json limit = order.limit_price ? json(*order.limit_price) : json(nullptr);
  json average = order.average_price ? json(*order.average_price) : json(nullptr);
  // Once an order is done nothing remains, even if it was canceled without a fill. The limit is
  // null for market and stop orders.
  json leg = {{"instrument", order.symbol},
              {"positionEffect", order.position_effect},
              {"price", limit},
              {"legRatio", 1},
              {"quantity", sign * order.quantity},
              {"filledQuantity", order.filled},
              {"remainingQuantity", order.done() ? 0.0 : order.quantity - order.filled},
              {"averagePrice", average}};
  // Side, TIF, issue and transaction times are left for the client to derive
  // from the signed quantity, timeInForce and the epoch times, as the
  // platform does.
  json result = {{"account", order.account},
                 {"orderId", order.id},
                 {"orderChainId", order.id},
                 {"orderCode", fmt::format("DX{}", order.id)},
                 {"version", order.version},
                 {"clientOrderId", order.request_id},
                 {"actionCode", "NEW"},
                 {"legCount", 1},
                 {"type", order.type},
                 {"status", order.status},
                 {"finalStatus", order.done()},
                 {"legs", json::array({leg})},
                 {"quantity", sign * order.quantity},
                 {"limitPrice", limit},
                 {"averagePrice", average},
                 {"filledQuantity", order.filled},
                 {"remainingQuantity", leg["remainingQuantity"]},
                 {"timeInForce", order.time_in_force},
                 {"instruments", instruments},
                 {"createdTime", order.created},
                 {"modifiedTime", order.modified}};
  // These two members are left out when there is no value, unlike the limit and average price,
  // which are sent as null.
  if (order.last_fill) result["lastFillTime"] = *order.last_fill;
  if (order.stop_price) result["stopPrice"] = *order.stop_price;
  // A protective order links to its entry, an entry to each of them.
  auto link = [&](std::string_view type, int64_t id) {
    // The linked order may not be found; the link is still sent, with a null client id.
    const SimOrder* linked = find_order(id);
    return json{{"linkType", type},
                {"linkedOrder", std::to_string(id)},
                {"linkedClientOrderId", linked ? json(linked->request_id) : json(nullptr)}};
  };
  // An order has either a parent or children: add_protection gives children to entries, and the
  // orders it makes get none of their own. So the two branches do not overwrite each other's
  // links.
  if (order.parent) result["links"] = json::array({link("PARENT", *order.parent)});
  if (!order.children.empty()) {
    result["links"] = json::array();
    for (int64_t child : order.children) result["links"].push_back(link("CHILD", child));
  }
  return result;
}

json Platform::instrument_json(const DxSimInstrument& instrument) const {
  // The members that read from the instrument vary and the rest are the same for each one. The
  // isin is the id padded to ten digits, so 1001 gives US0000001001.
  json info = {
      {"id", instrument.id},
      {"symbol", instrument.symbol},
      {"description", instrument.description},
      {"type", instrument.type},
      {"subtype", instrument.type == "ETF" ? "FUND" : "COMMON"},
      {"currency", "USD"},
      {"currencyPrecision", 2},
      {"precision", instrument.precision},
      {"pipsSize", 0.01},
      {"quantityIncrement", 1},
      {"quantityPrecision", 0},
      {"lotSize", 1},
      {"multiplier", 1},
      {"open", true},
      {"tradingHours", "09:30-16:00 America/New_York"},
      {"additionalFields", {{"exchange", "NASDAQ"}, {"isin", fmt::format("US{:010}", instrument.id)}}}};
  // Absent, not null, when the instrument sets no increment.
  if (instrument.price_increment) info["priceIncrement"] = *instrument.price_increment;
  return info;
}

// The full list in order of entry, with hidden orders left out until order_history reveals them.
// An unknown account gives an empty list.
json Platform::orders_json(const std::string& account) const {
  json list = json::array();
  for (const SimOrder& order : orders_)
    if (order.account == account && order.visible) list.push_back(order_json(order));
  return list;
}

json Platform::positions_json(const std::string& account) const {
  json list = json::array();
  const AccountBook* book = find_account(account);
  // An unknown account yields an empty list here, where metrics_json yields null.
  if (book == nullptr) return list;
  for (const SimPosition& position : book->positions) {
    const DxSimInstrument* instrument = find_instrument(position.symbol);
    // The sign of the position carries over: a short of 50 at 419.45 has a cost of -20,972.50.
    // openCost stays the plain price per share.
    double cost = position.quantity * position.average_price;
    list.push_back({{"uid", position.code},
                    {"accountId", account},
                    {"positionKey",
                     {{"instrumentId", instrument ? instrument->id : 0}, {"positionCode", position.code}}},
                    {"quantity", position.quantity},
                    {"cost", to_cents(cost)},
                    {"costBasis", to_cents(cost)},
                    {"openCost", position.average_price},
                    {"marginRate", kMarginRate},
                    {"time", position.opened},
                    {"modifiedTime", position.modified},
                    {"userLogin", user_login_},
                    {"takeProfit", position_protection(account, position.symbol, "LIMIT")},
                    {"stopLoss", position_protection(account, position.symbol, "STOP")}});
  }
  return list;
}

// Takes its figures from cash, positions and current quotes at each call. With 10,000 in cash and
// 100 shares bought at 95 and now at 100, equity is 20,000, open P&L 500 and initial margin 2,500.
// That leaves 17,500 available and a buying power of 70,000 on a margin account, against 10,000 on
// a cash account.
json Platform::metrics_json(const std::string& account) const {
  const AccountBook* book = find_account(account);
  if (book == nullptr) return nullptr;
  double market_value = 0, open_pl = 0, exposure = 0;
  for (const SimPosition& position : book->positions) {
    const SymbolQuote* quote = market_.find(position.symbol);
    // Without a quote the position is valued at its own average price, which makes its open P&L
    // zero.
    double mark = quote ? (quote->bid + quote->ask) / 2 : position.average_price;
    // A short position counts as negative value and offsets the cash its sale brought in.
    market_value += position.quantity * mark;
    open_pl += position.quantity * (mark - position.average_price);
    // Margin is due on longs and shorts alike, so the size counts without its sign and the two do
    // not cancel out.
    exposure += std::fabs(position.quantity) * mark;
  }
  // book_fill has already taken purchases out of cash, so adding the market value does not count
  // them twice.
  double equity = book->cash + market_value;
  double initial_margin = exposure * kMarginRate;
  double available = equity - initial_margin;
  bool margin = book->account.cash_type == "MARGIN";
  return {{"availableFunds", to_cents(available)},
          {"openPl", to_cents(open_pl)},
          {"equity", to_cents(equity)},
          {"initialMargin", to_cents(initial_margin)},
          {"maintenanceMargin", to_cents(exposure * kMaintenanceRate)},
          {"netLiquidation", to_cents(equity)},
          {"cashWithoutLoan", to_cents(std::max(0.0, book->cash))},
          {"stockBuyingPower", to_cents(margin ? available / kMarginRate : std::max(0.0, book->cash))},
          {"settledFunds", to_cents(book->cash)},
          {"dayClosedPl", to_cents(book->realized)},
          {"dayNetPl", to_cents(book->realized + open_pl)},
          {"dayOpenPl", to_cents(open_pl)}};
}

// --- Push messages ------------------------------------------------------------

PushMessage Platform::accounts_message() const {
  // One builder serves the current account and the list, so both show an account in the same form.
  auto account_json = [](const DxSimAccount& account) {
    return json{{"id", account.id},
                {"accountCode", account.code},
                {"paperMoney", account.paper},
                {"cashType", account.cash_type},
                {"tradeAssetTypes", {"STOCK", "ETF"}},
                {"currency", account.currency}};
  };
  json available = json::array();
  for (const AccountBook& book : books_) available.push_back(account_json(book.account));
  const AccountBook* current = find_account(current_account_);
  // The account id of a message is null when its content does not belong to a single account.
  return {"ACCOUNTS",
          nullptr,
          {{"currentAccount", current ? account_json(current->account) : json(nullptr)},
           {"availableAccounts", available}}};
}

PushMessage Platform::metrics_message(const std::string& account) const {
  return {"ACCOUNT_METRICS", account, {{"allMetrics", metrics_json(account)}}};
}

PushMessage Platform::positions_message(const std::string& account) const {
  return {"POSITIONS", account, positions_json(account)};
}

PushMessage Platform::orders_message(const std::string& account) const {
  return {"ORDERS", account, orders_json(account)};
}

PushMessage Platform::instruments_message(const std::vector<std::string>& symbols) const {
  json list = json::array();
  // An empty symbol list stands for the whole catalogue. The result follows the order of
  // instruments_, not that of the request, and unknown symbols simply do not appear.
  for (const DxSimInstrument& instrument : instruments_)
    if (symbols.empty() || std::ranges::find(symbols, instrument.symbol) != symbols.end())
      list.push_back(instrument_json(instrument));
  return {"INSTRUMENTS", nullptr, list};
}

PushMessage Platform::short_locate_message() const {
  return {"SHORT_LOCATE_DESTINATIONS", nullptr, {{"destinationCodes", {"LOCATE-A", "LOCATE-B"}}}};
}

// Sends the three views that a fill can alter. Each is a full picture of the account and not a
// difference, so a client can replace what it holds.
std::vector<PushMessage> Platform::account_change(const std::string& account) const {
  return {orders_message(account), positions_message(account), metrics_message(account)};
}

// Instruments come first so that a client can name the positions that follow.
std::vector<PushMessage> Platform::opening_push(bool with_accounts) const {
  std::vector<PushMessage> messages{instruments_message({})};
  if (with_accounts) messages.push_back(accounts_message());
  messages.push_back(short_locate_message());
  // The account figures cover the current account; the others follow when switch_account selects
  // them.
  messages.push_back(metrics_message(current_account_));
  messages.push_back(positions_message(current_account_));
  messages.push_back(orders_message(current_account_));
  return messages;
}

std::vector<PushMessage> Platform::quote_pushes(const std::vector<std::string>& symbols,
                                                bool with_summary) const {
  // No symbols means no messages at all, rather than messages with empty lists.
  if (symbols.empty()) return {};
  json quotes = json::array(), trades = json::array(), summaries = json::array();
  for (const std::string& symbol : symbols) {
    // An unknown symbol would put a null into the list. The callers avoid this by passing symbols
    // that were checked with the market when they were subscribed.
    quotes.push_back(market_.quote_item(symbol));
    trades.push_back(market_.trade_item(symbol));
    summaries.push_back(market_.summary_item(symbol));
  }
  std::vector<PushMessage> messages{{"QUOTE", nullptr, quotes}, {"TRADE", nullptr, trades}};
  if (with_summary) messages.push_back({"SUMMARY", nullptr, summaries});
  return messages;
}

// --- Orders and positions -----------------------------------------------------

void Platform::fill(SimOrder& order, double price, int64_t now_ms) {
  // Fills the whole quantity at one price; there are no partial fills. The caller has settled that
  // the order may trade, since nothing is tested here.
  order.status = "COMPLETED";
  order.filled = order.quantity;
  order.average_price = price;
  order.last_fill = now_ms;
  order.modified = now_ms;
  ++order.version;
  // The book works with signed quantities, so a sell of 50 is booked as -50.
  if (AccountBook* book = find_account(order.account))
    book_fill(*book, order.symbol, order.side == "SELL" ? -order.quantity : order.quantity, price, now_ms);
  market_.record_trade(order.symbol, price, order.quantity, now_ms);
  // A filled entry now has something to protect, so its waiting orders become active. One that is
  // no longer pending, because it was canceled for instance, keeps its state.
  for (int64_t id : order.children) {
    SimOrder* child = find_order(id);
    if (child == nullptr || child->status != "PENDING") continue;
    child->status = "WORKING";
    child->modified = now_ms;
    ++child->version;
  }
  // Stop and target exclude each other: when one fills, the other is canceled. Left open, it could
  // trade the same quantity a second time and open a position the other way.
  if (SimOrder* entry = order.parent ? find_order(*order.parent) : nullptr) {
    for (int64_t id : entry->children) {
      SimOrder* sibling = find_order(id);
      // The filled order is itself in the entry's list and must be passed over here.
      if (sibling != nullptr && sibling->id != order.id && !sibling->done()) cancel(*sibling, now_ms);
    }
  }
}

void Platform::cancel(SimOrder& order, int64_t now_ms) {
  // Does not ask whether the order can still be canceled; the callers check done() first, and
  // without that a completed order would turn into a canceled one.
  order.status = "CANCELED";
  order.modified = now_ms;
  ++order.version;
  // Protection goes with its entry. The recursion is one level deep, as the children made by
  // add_protection have none of their own.
  for (int64_t id : order.children) {
    SimOrder* child = find_order(id);
    if (child != nullptr && !child->done()) cancel(*child, now_ms);
  }
}

const SimOrder* Platform::find_order(int64_t id) const {
  // A linear search, which gives null when no order has the id.
  auto it = std::ranges::find(orders_, id, &SimOrder::id);
  return it == orders_.end() ? nullptr : &*it;
}

SimOrder* Platform::find_order(int64_t id) {
  return const_cast<SimOrder*>(std::as_const(*this).find_order(id));
}

// Turns the stopLoss and takeProfit members into child orders, in that order. It expects a request
// that read_order_request has accepted and an entry already stored. The children take the opposite
// side and the full quantity, and wait as pending until fill wakes them. A request id "abc" gives
// them "abc-SL" and "abc-TP".
void Platform::add_protection(const json& request, int64_t entry_id, int64_t now_ms) {
  for (const auto& [name, type] : kProtections) {
    const json* protection = member(request, name);
    if (protection == nullptr || is_removed(*protection)) continue;
    // A copy, because add_order puts a new element into orders_ while these fields are still being
    // read.
    const SimOrder entry = *find_order(entry_id);
    const double price = (*protection)["fixedPrice"].get<double>();
    SimOrder& child =
        add_order({.account = entry.account,
                   .symbol = entry.symbol,
                   .side = entry.side == "BUY" ? "SELL" : "BUY",
                   .type = std::string(type),
                   .time_in_force = "GTC",
                   .request_id = fmt::format("{}-{}", entry.request_id, type == "STOP" ? "SL" : "TP"),
                   .position_effect = "CLOSING",
                   .quantity = entry.quantity,
                   .status = "PENDING",
                   .created = now_ms,
                   .modified = now_ms,
                   .parent = entry_id});
    // The price goes into the field that decides how crossing_price treats the order: a stop waits
    // for the market to turn against the position, a limit for it to improve.
    if (type == "STOP") {
      child.stop_price = price;
    } else {
      child.limit_price = price;
    }
    // The entry is looked up by id once more after the append, instead of through an earlier
    // reference.
    find_order(entry_id)->children.push_back(child.id);
  }
}

// Describes the first open protective order of the given type for an account and symbol, or null
// when there is none.
json Platform::position_protection(const std::string& account, const std::string& symbol,
                                   std::string_view type) const {
  for (const SimOrder& order : orders_) {
    // The parent is what tells a takeProfit order from an ordinary limit order in the same symbol.
    if (order.account != account || order.symbol != symbol || !order.parent || order.type != type ||
        order.done()) {
      continue;
    }
    // The quantity is signed as the client sends it: a long of 100 is closed by a sell, reported
    // as -100.
    return {{"fixedOffset", nullptr},
            {"fixedPrice", order.stop_price ? *order.stop_price : order.limit_price.value_or(0.0)},
            {"orderType", order.type},
            {"priceFixed", true},
            {"quantityForProtection", order.side == "SELL" ? -order.quantity : order.quantity},
            {"removed", false}};
  }
  return nullptr;
}

// Positions net per symbol: a fill against the position realizes P&L on the
// part it closes; what is left over opens the other way at the fill price.
void Platform::book_fill(AccountBook& book, std::string_view symbol, double signed_quantity, double price,
                         int64_t now_ms) {
  // One formula serves both directions: buying 100 at 20 takes 2,000 out, and selling them adds
  // it.
  book.cash -= signed_quantity * price;
  auto it = std::ranges::find_if(book.positions, [&](const SimPosition& p) { return p.symbol == symbol; });
  if (it == book.positions.end()) {
    // The code counter belongs to the platform and not to the book, so positions of different
    // accounts get different codes.
    book.positions.push_back({.code = std::to_string(next_position_code_++),
                              .symbol = std::string(symbol),
                              .quantity = signed_quantity,
                              .average_price = price,
                              .opened = now_ms,
                              .modified = now_ms});
    return;
  }
  SimPosition& position = *it;
  position.modified = now_ms;
  // Equal signs mean the fill adds to the position. Comparing with zero is enough, because flat
  // positions are erased and requests for zero are refused.
  if ((position.quantity > 0) == (signed_quantity > 0)) {
    double quantity = position.quantity + signed_quantity;
    // The signs cancel out, so the average holds for shorts too: -50 at 10 and -50 at 12 give
    // -1,100 / -100 = 11.
    position.average_price =
        (position.average_price * position.quantity + price * signed_quantity) / quantity;
    position.quantity = quantity;
    return;
  }
  // Only the part that offsets the position realizes P&L. Selling 150 at 12 against a long of 100
  // at 10 closes 100, realizes 200 and leaves a short of 50 at 12.
  double closed = std::min(std::fabs(signed_quantity), std::fabs(position.quantity));
  // Taken before the quantity changes, since the test for a turned position compares against it.
  // For a short it makes a falling price a gain.
  double direction = position.quantity > 0 ? 1.0 : -1.0;
  book.realized += closed * (price - position.average_price) * direction;
  position.quantity += signed_quantity;
  // The tolerance catches the residue that fractional quantities leave in floating point, which
  // would otherwise stay on as a tiny position.
  if (std::fabs(position.quantity) < 1e-9) {
    // The reference taken from this iterator is invalid after the erase and must not be used
    // again.
    book.positions.erase(it);
  } else if ((position.quantity > 0) != (direction > 0)) {
    // The position has turned over, so price and opening time start afresh while its code stays. A
    // fill that merely reduces it leaves the average price alone.
    position.average_price = price;
    position.opened = now_ms;
  }
}

// Gives the price at which the order would trade now, or nothing while it has to wait. A market
// order sets no bound and crosses as soon as there is a quote.
std::optional<double> Platform::crossing_price(const SimOrder& order) const {
  const SymbolQuote* quote = market_.find(order.symbol);
  if (quote == nullptr) return std::nullopt;
  bool buy = order.side == "BUY";
  // Buyers pay the ask and sellers get the bid. A sell stop at 95 waits while the bid is 96 and,
  // once the bid is 94.80, fills at 94.80.
  double price = buy ? quote->ask : quote->bid;
  // A stop triggers once the market reaches it and fills at the market.
  if (order.stop_price && (buy ? price < *order.stop_price : price > *order.stop_price)) return std::nullopt;
  // A limit bounds the price but does not set it: a buy limited to 100 with the ask at 99.50 fills
  // at 99.50.
  if (order.limit_price && (buy ? price > *order.limit_price : price < *order.limit_price))
    return std::nullopt;
  return price;
}

std::set<std::string> Platform::fill_crossed_orders(int64_t now_ms) {
  // A set, so an account with several fills in one pass gets a single round of updates.
  std::set<std::string> accounts;
  for (SimOrder& order : orders_) {
    // The state is asked for when each order's turn comes, because fill changes other orders as
    // well. A sibling canceled earlier in the pass is skipped, and a child woken by its entry can
    // fill in the same pass, as it stands later in the list.
    if (!order.working()) continue;
    if (std::optional<double> price = crossing_price(order)) {
      fill(order, *price, now_ms);
      accounts.insert(order.account);
    }
  }
  return accounts;
}

// Runs the same form checks as place_order but stores nothing. For a buy of 100 with a limit of 20
// it reports a margin change of 100 * 20 * 0.25 = 500.
PlatformReply Platform::precheck(std::string_view body) const {
  auto request = read_order_request(body);
  if (!request) return request.error();
  const AccountBook* book = find_account(request->account);
  const SymbolQuote* quote = market_.find(request->symbol);
  if (book == nullptr) return error_reply(400, "INVALID_ACCOUNT", "unknown account");
  if (quote == nullptr) return error_reply(400, "INVALID_INSTRUMENT", "unknown symbol");
  // Without a limit the estimate uses the side of the quote that the order would take.
  double price = request->limit_price.value_or(request->side == "BUY" ? quote->ask : quote->bid);
  json metrics = metrics_json(request->account);
  return ok_reply({{"accountId", request->account},
                   {"commission", 0.0},
                   {"initialMarginChange", to_cents(request->quantity * price * kMarginRate)},
                   {"availableFunds", metrics["availableFunds"]}});
}

// Validates, stores the order, attaches its protection and then tries to match it. Protection goes
// in before the match, so that an immediate fill finds the children and wakes them. They are not
// matched in this call themselves but wait for the next market move.
PlatformReply Platform::place_order(std::string_view body, int64_t now_ms) {
  auto request = read_order_request(body);
  if (!request) return request.error();
  // The debug format puts the client's text in quotes and escapes it, so an empty or odd id can be
  // seen in the message.
  if (find_account(request->account) == nullptr)
    return error_reply(400, "INVALID_ACCOUNT", fmt::format("unknown account {:?}", request->account));
  const DxSimInstrument* instrument = find_instrument(request->symbol);
  if (instrument == nullptr)
    return error_reply(400, "INVALID_INSTRUMENT", fmt::format("unknown symbol {:?}", request->symbol));
  if (request->instrument_id && *request->instrument_id != instrument->id)
    return error_reply(400, "INVALID_INSTRUMENT", "instrumentId does not match the symbol");

  // Just the id is kept, as add_protection stores more orders before this one is used again.
  const int64_t entry_id = add_order({.account = request->account,
                                      .symbol = request->symbol,
                                      .side = request->side,
                                      .type = request->type,
                                      .time_in_force = request->time_in_force,
                                      .request_id = request->request_id,
                                      .position_effect = request->position_effect,
                                      .quantity = request->quantity,
                                      .limit_price = request->limit_price,
                                      .status = "WORKING",
                                      .created = now_ms,
                                      .modified = now_ms})
                               .id;
  // The body is parsed a second time to reach the protection members. Dereferencing is sound
  // because read_order_request has already accepted the same text.
  add_protection(*parse_object(body), entry_id, now_ms);
  SimOrder& order = *find_order(entry_id);
  // The order is accepted first (one ORDERS push), then matched.
  std::vector<PushMessage> pushes{orders_message(order.account)};
  // An order that does not cross rests for fill_crossed_orders if it is DAY or GTC, and ends here
  // if it is IOC or FOK. These two act alike because a fill takes the whole quantity.
  if (std::optional<double> price = crossing_price(order)) {
    fill(order, *price, now_ms);
  } else if (order.time_in_force == "IOC" || order.time_in_force == "FOK") {
    order.status = "CANCELED";
    ++order.version;
  }
  // A resting order is fully described by the first push. Positions and metrics follow when the
  // order was filled or canceled at once.
  if (!order.working()) std::ranges::move(account_change(order.account), std::back_inserter(pushes));
  return ok_reply({{"orderId", order.id}, {"clientOrderId", order.request_id}}, std::move(pushes));
}

PlatformReply Platform::cancel_order(std::string_view account, std::string_view chain_id, int64_t now_ms) {
  // The chain id is the order id, since order_json sends the same number for both. Text that is no
  // number matches nothing and ends as not found.
  std::optional<int64_t> id = parse_int(chain_id);
  auto it = std::ranges::find_if(
      orders_, [&](const SimOrder& order) { return id && order.id == *id && order.account == account; });
  // An order of another account gets the same answer as an id that does not exist.
  if (it == orders_.end())
    return error_reply(404, "ORDER_NOT_FOUND", fmt::format("no order {} in account {}", chain_id, account));
  // Tested before cancel, which would overwrite the status of a completed order.
  if (it->done())
    return error_reply(400, "ORDER_NOT_WORKING", fmt::format("order {} is already {}", it->id, it->status));
  // Open protective orders of an entry are canceled along with it, and the ORDERS push below shows
  // them too.
  cancel(*it, now_ms);
  // Cancelling protection changes what the position reports.
  std::vector<PushMessage> pushes{orders_message(it->account)};
  if (it->parent) pushes.push_back(positions_message(it->account));
  return ok_reply(json::object(), std::move(pushes));
}

// Closes a whole position with a market order for the opposite side. The position is named by its
// code, and the symbol has to match as a cross-check.
PlatformReply Platform::close_position(std::string_view body, int64_t now_ms) {
  std::optional<json> request = parse_object(body);
  const json* key = request ? member(*request, "positionKey") : nullptr;
  // When the body is no object the key is null, so the first test ends the condition before the
  // request is dereferenced.
  if (key == nullptr || !key->is_object() || !string_member(*request, "requestId"))
    return error_reply(400, "INVALID_REQUEST", "positionKey and requestId are required");
  // The account may be left out and is then the current one. Code and symbol have no such
  // fallback.
  std::string account = string_member(*key, "accountId").value_or(current_account_);
  std::string code = string_member(*key, "positionCode").value_or("");
  std::string symbol = string_member(*key, "symbol").value_or("");
  AccountBook* book = find_account(account);
  if (book == nullptr) return error_reply(400, "INVALID_ACCOUNT", "unknown account");
  auto it = std::ranges::find_if(book->positions, [&](const SimPosition& p) { return p.code == code; });
  if (it == book->positions.end())
    return error_reply(404, "POSITION_NOT_FOUND",
                       fmt::format("no position {:?} in account {}", code, account));
  if (it->symbol != symbol)
    return error_reply(400, "INVALID_REQUEST", fmt::format("position {} is not in {:?}", code, symbol));

  // Side and quantity come from the position and not from the request, so the fill brings it to
  // exactly zero.
  SimOrder& order = add_order({.account = account,
                               .symbol = it->symbol,
                               .side = it->quantity > 0 ? "SELL" : "BUY",
                               .type = "MARKET",
                               .time_in_force = "DAY",
                               .request_id = string_member(*request, "requestId").value_or(""),
                               .position_effect = "CLOSING",
                               .quantity = std::fabs(it->quantity),
                               .status = "WORKING",
                               .created = now_ms,
                               .modified = now_ms});
  // The fill erases the position from the book, so the iterator to it must not be used from here
  // on.
  if (std::optional<double> price = crossing_price(order)) fill(order, *price, now_ms);
  return ok_reply({{"orderId", order.id}}, account_change(account));
}

PlatformReply Platform::suggest(std::string_view text) const {
  // Both sides of the comparison are lowered. The symbol has to start with the text, while the
  // description may contain it anywhere: "app" finds AAPL through "Apple Inc.".
  std::string wanted = lower(text);
  json items = json::array();
  for (const DxSimInstrument& instrument : instruments_) {
    bool hit = lower(instrument.symbol).starts_with(wanted) ||
               lower(instrument.description).find(wanted) != std::string::npos;
    // An empty text is a prefix of every symbol and would list the whole catalogue, so it yields
    // no suggestions.
    if (hit && !wanted.empty())
      items.push_back({{"id", instrument.id},
                       {"name", instrument.symbol},
                       {"description", instrument.description},
                       {"type", instrument.type}});
  }
  return ok_reply({{"suggests", items}});
}

PlatformReply Platform::instrument_info(std::string_view symbol) const {
  const DxSimInstrument* instrument = find_instrument(symbol);
  if (instrument == nullptr)
    return error_reply(404, "INSTRUMENT_NOT_FOUND", fmt::format("unknown symbol {:?}", symbol));
  return ok_reply(instrument_json(*instrument));
}

PlatformReply Platform::switch_account(std::string_view account) {
  if (!has_account(account))
    return error_reply(404, "ACCOUNT_NOT_FOUND", fmt::format("unknown account {:?}", account));
  // Set before the pushes are built, as they describe whatever account is current.
  current_account_ = account;
  // The switch is announced first, so that a client knows which account the figures behind it
  // belong to.
  std::vector<PushMessage> pushes{{"ACCOUNT_SWITCHED", current_account_, {{"accountId", current_account_}}}};
  pushes.push_back(metrics_message(current_account_));
  pushes.push_back(positions_message(current_account_));
  pushes.push_back(orders_message(current_account_));
  return {200, "", std::move(pushes)};
}

namespace {

// A list member of texts; absent when the member is missing or not texts.
std::optional<std::vector<std::string>> texts(const json& object, std::string_view name) {
  const json* list = member(object, name);
  if (list == nullptr || !list->is_array()) return std::nullopt;
  std::vector<std::string> result;
  for (const json& item : *list) {
    // One item of another type rejects the whole list, instead of a part of it being taken. An
    // empty list is valid and differs from a missing one.
    if (!item.is_string()) return std::nullopt;
    result.push_back(item.get<std::string>());
  }
  return result;
}

}  // namespace

PlatformReply Platform::subscribe_instruments(std::string_view body) {
  std::optional<json> request = parse_object(body);
  auto symbols = request ? texts(*request, "instruments") : std::nullopt;
  if (!symbols) return error_reply(400, "INVALID_REQUEST", "instruments must be a list of symbols");
  // Unknown symbols are dropped without an error, so the known ones in the same request still get
  // their answer.
  std::erase_if(*symbols, [&](const std::string& symbol) { return find_instrument(symbol) == nullptr; });
  // This return is needed: instruments_message takes an empty list to mean the whole catalogue.
  if (symbols->empty()) return {200, "", {}};
  return {200, "", {instruments_message(*symbols)}};
}

PlatformReply Platform::subscribe_market_data(std::string_view body) {
  std::optional<json> request = parse_object(body);
  auto added = request ? texts(*request, "symbolsToAdd") : std::nullopt;
  auto removed = request ? texts(*request, "symbolsToRemove") : std::nullopt;
  // Both lists must be present, though either may be empty. A request that only removes sends an
  // empty symbolsToAdd.
  if (!added || !removed)
    return error_reply(400, "INVALID_REQUEST", "symbolsToAdd and symbolsToRemove must be lists of symbols");
  // Removal comes first, so a symbol named in both lists ends up subscribed.
  std::erase_if(subscribed_, [&](const std::string& symbol) { return std::ranges::count(*removed, symbol); });
  // Every symbol asked for gets its current quote, one already subscribed
  // too: a client that connected again has not seen it.
  std::vector<std::string> asked;
  for (const std::string& symbol : *added) {
    // Unknown symbols are skipped, and a symbol given twice is answered once.
    if (!market_.has(symbol) || std::ranges::count(asked, symbol)) continue;
    if (!std::ranges::count(subscribed_, symbol)) subscribed_.push_back(symbol);
    asked.push_back(symbol);
  }
  // The summary is always included here, while market_step sends it on every tenth step, so a new
  // subscriber need not wait for it.
  return {200, "", quote_pushes(asked, true)};
}

PlatformReply Platform::order_history(std::string_view from, std::string_view to) {
  // Both bounds are inclusive and compared with the time of creation, not of the last change.
  std::optional<int64_t> from_ms = parse_int(from), to_ms = parse_int(to);
  if (!from_ms || !to_ms || *from_ms > *to_ms)
    return error_reply(400, "INVALID_REQUEST", "from and to must be milliseconds with from <= to");
  for (SimOrder& order : orders_)
    if (order.account == current_account_ && order.created >= *from_ms && order.created <= *to_ms)
      order.visible = true;
  return {200, "", {orders_message(current_account_)}};
}

// --- Market -------------------------------------------------------------------

std::vector<PushMessage> Platform::market_step(int64_t now_ms) {
  // The quotes move before the orders are matched. The quote pushes are built in between, so their
  // trade items do not yet show the fills made in this step.
  market_.step(now_ms);
  ++steps_;
  std::vector<PushMessage> pushes = quote_pushes(subscribed_, steps_ % 10 == 0);
  std::set<std::string> changed = fill_crossed_orders(now_ms);
  for (const std::string& account : changed)
    std::ranges::move(account_change(account), std::back_inserter(pushes));
  // Open P&L moves with the market: the current account's figures follow.
  if (steps_ % 4 == 0 && !changed.contains(current_account_))
    pushes.push_back(metrics_message(current_account_));
  return pushes;
}

std::vector<PushMessage> Platform::set_price(std::string_view symbol, double bid, double ask,
                                             int64_t now_ms) {
  // The prices are taken as given. An unknown symbol leaves the quotes as they are, and the
  // matching below then runs against unchanged prices.
  market_.set_price(symbol, bid, ask, now_ms);
  std::vector<PushMessage> pushes;
  // Quotes go out for subscribed symbols alone, but orders are matched either way, since an order
  // can rest in a symbol nobody watches.
  if (std::ranges::count(subscribed_, symbol)) pushes = quote_pushes({std::string(symbol)}, false);
  for (const std::string& account : fill_crossed_orders(now_ms))
    std::ranges::move(account_change(account), std::back_inserter(pushes));
  return pushes;
}

}  // namespace talvex::sim
