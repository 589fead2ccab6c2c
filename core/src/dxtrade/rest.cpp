/*
 * Turns trading requests into REST calls on the platform. Helpers build the JSON bodies, and the
 * handle's methods send them through one HTTP client, with headers made fresh from the cookie jar
 * for each call. Orders, cancels and closes go through send_once, which follows no redirect;
 * lookups, subscriptions and the history request go through send, which may follow some. An order
 * first gets its symbol's price grid, cached or fetched, and then posts one body to the pre-check
 * and to the order address. Cookies, account and price grids each have their own mutex.
 */
#include "rest.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <random>

#include <fmt/format.h>

#include "talvex/account_guard.h"
#include "talvex/diagnostics.h"
#include "talvex/dxtrade.h"
#include "text.h"

namespace talvex::dxtrade {
namespace {

using UuidBytes = std::array<uint8_t, 16>;

// Draws from a generator kept per thread, so concurrent calls need no lock. It is seeded once, on
// the thread's first call, from eight random_device values.
UuidBytes random_uuid_bytes() {
  thread_local std::mt19937_64 generator{[] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }()};
  UuidBytes bytes;
  // Two 64-bit draws fill the 16 bytes, eight each with the lowest byte first.
  for (size_t i = 0; i < bytes.size(); i += 8) {
    uint64_t word = generator();
    for (size_t k = 0; k < 8; ++k) bytes[i + k] = static_cast<uint8_t>(word >> (8 * k));
  }
  // Only the high four bits are replaced: 0xAB becomes 0x4B. The next line keeps the low six bits,
  // so 0xFF becomes 0xBF there.
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return bytes;
}

// Hyphens before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits, 36 characters in
// all.
std::string uuid_text(const UuidBytes& bytes) {
  std::string text;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += fmt::format("{:02x}", bytes[i]);
  }
  return text;
}

// The UUID's 128-bit value modulo 9000, plus 1000.
unsigned request_number(const UuidBytes& bytes) {
  // All 16 bytes fit in this type without overflow, the first byte being the most significant. A
  // value of 18005 leaves 5 and gives 1005.
  unsigned __int128 value = 0;
  for (uint8_t byte : bytes) value = (value << 8) | byte;
  return static_cast<unsigned>(value % 9000) + 1000;
}

// The signed quantity: an integer when it is a non-zero whole number, a
// float otherwise (NaN and infinities are written as null).
Json signed_quantity(Side side, double quantity) {
  // The sign comes from the side alone: a sell of 2 and a sell of -2 both give -2.
  double value = side == Side::Sell ? -std::fabs(quantity) : std::fabs(quantity);
  if (quantity != 0 && std::isfinite(value) && std::trunc(value) == value) {
    constexpr double kLimit = 9223372036854775808.0;  // 2^63
    // Casting a double outside the int64_t range is undefined, so such values are clamped. 2^63
    // itself is already too large, hence >=, while -2^63 still fits, hence < below.
    if (value >= kLimit) return std::numeric_limits<int64_t>::max();
    if (value < -kLimit) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
  }
  return value;
}

// An instrument id that is a decimal 64-bit integer: an optional "+" or
// "-", then digits only.
std::optional<int64_t> instrument_id_number(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  const std::string_view whole = *text;
  // std::from_chars takes a minus but no plus, so a plus is cut off first.
  bool plus = whole.front() == '+';
  std::string_view number_text = plus ? whole.substr(1) : whole;
  // The minus is skipped only when no plus came before it. That way "+-5" keeps its minus among
  // the digits and is turned down by the next check, as is a sign standing alone.
  std::string_view digits = !plus && number_text.starts_with('-') ? number_text.substr(1) : number_text;
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  int64_t number = 0;
  auto [end, error] = std::from_chars(number_text.data(), number_text.data() + number_text.size(), number);
  // Digits alone can still overflow: 9223372036854775808 is one above the largest int64_t and
  // gives nothing.
  if (error != std::errc() || end != number_text.data() + number_text.size()) return std::nullopt;
  return number;
}

// Only limit and stop-limit orders send the price they are given.
bool carries_limit_price(const OrderRequest& order) {
  // order_body relies on the price test here before it dereferences order.price: a limit order
  // without a price is sent without "limitPrice".
  return order.price && (order.type == OrderType::Limit || order.type == OrderType::StopLimit);
}

bool is_protected(const OrderRequest& order) {
  return order.protection && (order.protection->stop || order.protection->target);
}

// One protective order as the platform's browser client attaches it to an
// entry: a fixed price, rounded away from the entry, for the quantity
// that closes the entry. `price_side` is the side whose rounding moves the
// price away from the entry.
Json protection_object(std::string_view order_type, double price, Side price_side, const OrderRequest& entry,
                       const std::optional<PriceTick>& tick) {
  return Json{{"fixedOffset", nullptr},
              {"fixedPrice", limit_on_tick(price, price_side, tick)},
              {"orderType", std::string(order_type)},
              {"priceFixed", true},
              {"quantityForProtection", signed_quantity(opposite_side(entry.side), entry.quantity)},
              {"removed", false}};
}

// Starting from Json::array() matters for an empty span: it gives [], where a default Json value
// would be written as null.
Json string_array(std::span<const std::string_view> texts) {
  Json array = Json::array();
  for (auto text : texts) array.push_back(std::string(text));
  return array;
}

// The id may be a string or any other value (kept as its compact JSON text).
Result<SymbolSuggest> read_suggest(const Json& value) {
  RecordReader r(value);
  SymbolSuggest suggest;
  r.string_or_number_text("id", suggest.id);
  r.text("name", suggest.name);
  r.text("description", suggest.description);
  r.text("type", suggest.type);
  return r.finish(std::move(suggest));
}

Result<std::vector<SymbolSuggest>> read_suggest_response(const Json& value) {
  RecordReader r(value);
  std::optional<std::vector<SymbolSuggest>> suggests;
  r.list("suggests", suggests, &read_suggest);
  return r.finish(std::move(suggests).value_or(std::vector<SymbolSuggest>{}));
}

std::unexpected<Error> unreadable_json(std::string_view reason) {
  return fail(Error::io(fmt::format("Failed to read JSON: {}", reason)));
}

}  // namespace

std::string random_uuid() {
  return uuid_text(random_uuid_bytes());
}

std::string request_id(std::string_view suffix) {
  return fmt::format("gwt-uid-{}-{}", request_number(random_uuid_bytes()), suffix);
}

std::string order_body(const OrderRequest& order, std::string_view account_id, std::string_view request_id,
                       const std::optional<PriceTick>& tick) {
  const PositionEffect effect = order.position_effect.value_or(PositionEffect::Opening);
  Json leg = {{"positionEffect", std::string(position_effect_text(effect))},
              {"ratioQuantity", 1},
              {"symbol", std::string(order.symbol)}};
  // An id that is not a 64-bit number is left out rather than sent as text; the leg then names its
  // instrument by symbol alone.
  if (auto instrument = instrument_id_number(order.instrument_id)) leg["instrumentId"] = *instrument;
  Json body = {{"accountId", std::string(account_id)},
               {"directExchange", false},
               {"legs", Json::array({std::move(leg)})},
               {"orderSide", std::string(side_text(order.side))},
               {"orderType", std::string(order_type_text(order.type))},
               {"quantity", signed_quantity(order.side, order.quantity)},
               {"requestId", std::string(request_id)},
               {"timeInForce", std::string(tif_text(order.tif))}};
  if (carries_limit_price(order)) {
    body["limitPrice"] = limit_on_tick(*order.price, order.side, tick);
  }
  if (order.protection) {
    // A buy's stop rounds down and its target up; a sell's the other way.
    if (auto stop = order.protection->stop) {
      // The side passed picks the rounding. On a 0.25 grid, a buy with stop 98.90 and target
      // 101.10 gets 98.75 here with its own side and 101.25 below with the opposite side.
      body["stopLoss"] = protection_object("STOP", *stop, order.side, order, tick);
    }
    if (auto target = order.protection->target) {
      body["takeProfit"] = protection_object("LIMIT", *target, opposite_side(order.side), order, tick);
    }
  }
  return compact_json(body);
}

std::string close_position_body(const std::optional<std::string>& account_id, std::string_view position_code,
                                std::string_view symbol, std::string_view request_id) {
  Json key = {{"positionCode", std::string(position_code)}, {"symbol", std::string(symbol)}};
  if (account_id) key["accountId"] = *account_id;
  return compact_json(Json{{"positionKey", std::move(key)}, {"requestId", std::string(request_id)}});
}

// The base URL must come without a trailing slash, since the paths appended to it in the methods
// below start with one.
DxTradeHandle::DxTradeHandle(std::string base_url, std::string csrf_token, std::string tracking_id,
                             std::unique_ptr<http::Client> client, CookieJar cookies,
                             std::optional<std::string> account_id)
    : base_url_(std::move(base_url)),
      csrf_token_(std::move(csrf_token)),
      tracking_id_(std::move(tracking_id)),
      client_(std::move(client)),
      cookies_(std::move(cookies)),
      account_id_(std::move(account_id)) {}

http::Headers DxTradeHandle::auth_headers() const {
  std::string cookie;
  {
    // The lock covers only the copy of the cookie string, so no request runs under it here. A call
    // made during switch_account waits at this line, because that method holds the lock for its
    // whole request.
    std::lock_guard lock(cookies_mutex_);
    cookie = cookies_.to_header_string();
  }
  return browser_headers(
      HeaderSet::Rest,
      {.base_url = base_url_, .csrf_token = csrf_token_, .tracking_id = tracking_id_, .cookie = cookie});
}

std::optional<std::string> DxTradeHandle::account_id() const {
  std::lock_guard lock(account_mutex_);
  return account_id_;
}

Result<http::Response> DxTradeHandle::send(std::string_view method, const std::string& url,
                                           std::optional<std::string_view> body) const {
  return http::not_redirected(
      client_->request(method, url, auth_headers(), body, http::Redirects::SameOrigin));
}

Result<http::Response> DxTradeHandle::send_once(std::string_view operation, std::string_view method,
                                                const std::string& url,
                                                std::optional<std::string_view> body) const {
  return http::answered_once(operation,
                             client_->request(method, url, auth_headers(), body, http::Redirects::Never));
}

Result<std::string> DxTradeHandle::send_once_for_text(std::string_view operation, std::string_view method,
                                                      const std::string& url,
                                                      std::optional<std::string_view> body) const {
  auto response = http::successful(send_once(operation, method, url, body));
  if (!response) return fail(response.error());
  return http::read_body_text(*response);
}

std::optional<PriceTick> DxTradeHandle::price_tick_of(std::string_view symbol) const {
  {
    // The lock is dropped before the request below, so two threads may both fetch a new symbol;
    // the later one simply overwrites the entry.
    std::lock_guard lock(ticks_mutex_);
    if (auto known = ticks_.find(symbol); known != ticks_.end()) return known->second;
  }
  auto instrument = get_instrument_info(symbol);
  if (!instrument) {
    diag(fmt::format("[order] price grid of {} unknown ({}); limit price sent to 12 significant digits",
                     symbol, instrument.error().display()));
    // Nothing is stored on this path, so the next order asks again and a passing failure does not
    // last.
    return std::nullopt;
  }
  // This may be nothing too, when the instrument yields no grid. It is stored all the same, and
  // later lookups then find the entry and send no request.
  std::optional<PriceTick> tick = price_tick(*instrument);
  std::lock_guard lock(ticks_mutex_);
  ticks_.insert_or_assign(std::string(symbol), tick);
  return tick;
}

// The pre-check is never re-sent on a redirect either, but like any other
// pre-check failure that does not stop the order: the order's own answer
// says what became of it.
Result<std::string> DxTradeHandle::place_order(const OrderRequest& order) const {
  // Only a price that will be sent needs the grid, so an unprotected market order costs no
  // instrument lookup.
  const std::optional<PriceTick> tick =
      carries_limit_price(order) || is_protected(order) ? price_tick_of(order.symbol) : std::nullopt;
  // Built once and used for both posts below, so the pre-check sees the very text of the order,
  // request id included.
  std::string body = order_body(order, account_id().value_or(""), request_id(tracking_id_), tick);
  diag(fmt::format("[order] payload: {}", body));

  std::string check_url = base_url_ + "/api/prospectiveMetrics/orders/single";
  diag(fmt::format("[order] POST {} (pre-check)", check_url));
  auto check = http::successful(send_once("Order", "POST", check_url, body));
  if (check) {
    diag(fmt::format("[order] pre-check response: {}",
                     first_chars(http::body_text(*check).value_or(""), 500)));
  } else {
    diag(fmt::format("[order] pre-check failed (continuing): {}", check.error().message()));
  }

  std::string order_url = base_url_ + "/api/orders/single";
  diag(fmt::format("[order] POST {} (order)", order_url));
  return send_once_for_text("Order", "POST", order_url, body);
}

Result<std::string> DxTradeHandle::cancel_order(std::string_view account_id,
                                                std::string_view order_id) const {
  // The account comes from the caller, not from the handle. Both ids are encoded so that a
  // character such as & cannot split the query.
  std::string url = fmt::format("{}/api/orders/cancel?accountId={}&orderChainId={}", base_url_,
                                encode_query_value(account_id), encode_query_value(order_id));
  return send_once_for_text("Cancel", "DELETE", url, std::nullopt);
}

Result<std::string> DxTradeHandle::close_position(std::string_view position_code,
                                                  std::string_view symbol) const {
  std::string body = close_position_body(account_id(), position_code, symbol, request_id(random_uuid()));
  return send_once_for_text("Close", "POST", base_url_ + "/api/positions/close", body);
}

Result<std::vector<SymbolSuggest>> DxTradeHandle::search_symbol(std::string_view query) const {
  std::string url = fmt::format("{}/api/suggest?text={}", base_url_, encode_query_value(query));
  auto response = http::successful(send("GET", url, std::nullopt));
  if (!response) return fail(response.error());
  auto json = http::read_body_json(*response);
  if (!json) return fail(json.error());
  auto suggests = read_suggest_response(*json);
  if (!suggests) return unreadable_json(suggests.error().message());
  return std::move(*suggests);
}

// Asks the platform on every call and stores nothing; price_tick_of keeps the grid it derives from
// the answer.
Result<Instrument> DxTradeHandle::get_instrument_info(std::string_view symbol) const {
  std::string url = fmt::format("{}/api/instruments/info?symbol={}&timezoneOffset=-300&withExDividends=true",
                                base_url_, encode_query_value(symbol));
  auto response = http::successful(send("GET", url, std::nullopt));
  if (!response) return fail(response.error());
  auto json = http::read_body_json(*response);
  if (!json) return fail(json.error());
  auto instrument = read_instrument(*json);
  if (!instrument) return unreadable_json(instrument.error().message());
  return std::move(*instrument);
}

// A switch the platform refused leaves the handle, and so every later
// order, on the account it was on.
Result<void> DxTradeHandle::switch_account(std::string_view account_id) const {
  // Two kinds of failure are told apart: an error means the request went wrong, false that the
  // platform did not select the account.
  Result<bool> switched;
  {
    // Held through the request because the call works on the jar itself. Every auth_headers call
    // waits until it is done.
    std::lock_guard lock(cookies_mutex_);
    switched = auth::switch_account(*client_, base_url_, csrf_token_, account_id, cookies_);
  }
  if (!switched) return fail(switched.error());
  std::lock_guard lock(account_mutex_);
  // Must come before the assignment: account_id_ still holds the old account, which the error
  // names beside the one asked for.
  if (!*switched) return fail(account_not_selected(account_id, account_id_));
  account_id_ = std::string(account_id);
  return {};
}

void DxTradeHandle::put_subscription(std::string_view tag, std::string_view path, const Json& body,
                                     std::string_view response_line, std::string_view failure_line) const {
  std::string url = base_url_ + std::string(path);
  std::string text = compact_json(body);
  if (debug_enabled()) debug(fmt::format("[{}] PUT {} body={}", tag, url, text));
  auto response = send("PUT", url, text);
  // The request above goes out in any case; only the report of its outcome depends on the debug
  // switch.
  if (!debug_enabled()) return;
  if (response) {
    debug(fmt::format("[{}] {}: {}", tag, response_line,
                      first_chars(http::body_text(*response).value_or(""), 500)));
  } else {
    debug(fmt::format("[{}] {}: {}", tag, failure_line, response.error().message()));
  }
}

// Sends two requests in turn, the first naming the instruments, the second adding them to the
// quotes. Success is returned even when either failed, as put_subscription reports nothing back.
Result<void> DxTradeHandle::subscribe_quotes(std::span<const std::string_view> symbols) const {
  Json symbol_list = string_array(symbols);
  put_subscription("instruments", "/api/instruments/subscribeInstrumentSymbols",
                   Json{{"instruments", symbol_list}}, "subscribe response", "subscribe failed");
  put_subscription("quotes", "/api/marketdata",
                   Json{{"symbolsToAdd", std::move(symbol_list)}, {"symbolsToRemove", Json::array()}},
                   "marketdata subscribe response", "marketdata subscribe failed");
  return {};
}

Result<void> DxTradeHandle::request_order_history(int64_t from_ms, int64_t to_ms) const {
  std::string url = fmt::format("{}/api/orders/historyToOrders?from={}&to={}", base_url_, from_ms, to_ms);
  if (debug_enabled()) debug(fmt::format("[orders] POST {}", url));
  auto response = http::successful(send("POST", url, std::string_view()));
  if (!debug_enabled()) return {};
  if (response) {
    debug("[orders] historyToOrders request accepted");
  } else {
    debug(fmt::format("[orders] historyToOrders failed: {}", response.error().message()));
  }
  // A failure was logged at most; the caller gets success either way.
  return {};
}

}  // namespace talvex::dxtrade
