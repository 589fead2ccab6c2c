// Decoding of the push channel's frames: Atmosphere pieces → envelopes →
// messages → broker events.

#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "orders_reader.h"
#include "quote_reader.h"
#include "talvex/diagnostics.h"
#include "push_decoder.h"
#include "text.h"

namespace talvex::dxtrade {
namespace {

// ---------------------------------------------------------------------------
// Wire records that exist only on the way to a PriceQuote.

struct QuoteWire {
  // An item may lack a symbol: it is still read in full, and quotes_from then leaves it out.
  std::optional<std::string> symbol;
  std::optional<double> bid, ask, markPrice;
  std::optional<int64_t> date;
};

// Only symbol, last and time reach a PriceQuote, through trade_of; volume, quantity and
// lastDirection are read and then left behind.
struct TradeWire {
  std::optional<std::string> symbol;
  std::optional<double> last;
  std::optional<int64_t> volume, quantity, time, lastDirection;
};

struct SummaryWire {
  std::optional<std::string> symbol;
  std::optional<double> dayHigh, dayLow, dayOpen, dayClosePrice, prevDayClose;
  std::optional<int64_t> openInterest, quantity;
};

// read_quote_message reads the same five fields without a tree and falls back to this reader, so a
// field added or retyped here has to change there too, or the two paths give different quotes.
Result<QuoteWire> read_quote_wire(const Json& value) {
  RecordReader r(value);
  QuoteWire wire;
  r.text("symbol", wire.symbol);
  r.float64("bid", wire.bid);
  r.float64("ask", wire.ask);
  r.float64("markPrice", wire.markPrice);
  r.integer("date", wire.date);
  return r.finish(std::move(wire));
}

Result<TradeWire> read_trade_wire(const Json& value) {
  RecordReader r(value);
  TradeWire wire;
  r.text("symbol", wire.symbol);
  r.float64("last", wire.last);
  r.integer("volume", wire.volume);
  r.integer("quantity", wire.quantity);
  r.integer("time", wire.time);
  r.integer("lastDirection", wire.lastDirection);
  return r.finish(std::move(wire));
}

Result<SummaryWire> read_summary_wire(const Json& value) {
  RecordReader r(value);
  SummaryWire wire;
  r.text("symbol", wire.symbol);
  r.float64("dayHigh", wire.dayHigh);
  r.float64("dayLow", wire.dayLow);
  r.float64("dayOpen", wire.dayOpen);
  r.float64("dayClosePrice", wire.dayClosePrice);
  r.float64("prevDayClose", wire.prevDayClose);
  r.integer("openInterest", wire.openInterest);
  r.integer("quantity", wire.quantity);
  return r.finish(std::move(wire));
}

// The id is required but may be any value, null included (read as "").
Result<DxTradeAccount> read_account(const Json& value) {
  RecordReader r(value);
  DxTradeAccount account;
  r.required_any("id", account.id);
  r.text("accountCode", account.accountCode);
  r.boolean("paperMoney", account.paperMoney);
  r.text("cashType", account.cashType);
  r.text_list("tradeAssetTypes", account.tradeAssetTypes);
  r.text("currency", account.currency);
  return r.finish(std::move(account));
}

// A missing availableAccounts becomes an empty list, while a missing currentAccount stays absent,
// so a body with neither still gives an AccountList.
Result<AccountsBody> read_accounts_body(const Json& value) {
  RecordReader r(value);
  std::optional<DxTradeAccount> current;
  std::optional<std::vector<DxTradeAccount>> available;
  r.record("currentAccount", current, &read_account);
  r.list("availableAccounts", available, &read_account);
  return r.finish(
      AccountsBody{std::move(current), std::move(available).value_or(std::vector<DxTradeAccount>{})});
}

Result<std::vector<std::string>> read_destinations_body(const Json& value) {
  RecordReader r(value);
  std::optional<std::vector<std::string>> codes;
  r.text_list("destinationCodes", codes);
  return r.finish(std::move(codes).value_or(std::vector<std::string>{}));
}

// ---------------------------------------------------------------------------
// Bodies → messages.

// The body reader's failure, as the debug line and the Unhandled message.
DxTradeMessage unreadable(std::string&& type, Json&& body, std::string_view reason) {
  if (debug_enabled()) debug(fmt::format("[ws] Failed to parse {} body: {}", type, reason));
  return Unhandled{std::move(type), std::move(body)};
}

// Takes type and body as rvalue references, so passing them with std::move moves nothing yet: they
// are given up only when the read failed. On success build runs and may move the value out of the
// same Result that read refers to, which is why the check comes first and read is not touched
// afterwards.
template <class Value, class Build>
DxTradeMessage read_body(std::string&& type, Json&& body, const Result<Value>& read, Build&& build) {
  if (!read) return unreadable(std::move(type), std::move(body), read.error().message());
  return build();
}

// Each step fills only a field that is still absent, so a value the platform sent is not
// overwritten. Both ORDERS paths get here through filled_in.
void fill_in_order(Order& order, const std::string& account) {
  if (!order.account && !account.empty()) order.account = account;
  if (!order.instrument && order.instruments) {
    // The first instrument by name (a JSON object's keys are kept sorted).
    const Json instruments = order.instruments->value();
    // With the keys B and A this picks A; an empty object has no first key, so the instrument
    // stays absent.
    if (instruments.is_object() && !instruments.empty()) order.instrument = instruments.begin().key();
  }
  if (!order.side && order.quantity) {
    double quantity = *order.quantity;
    // -5 gives SELL, 5 and 0 give BUY. NaN compares false with 0, so it needs its own test to land
    // on SELL.
    order.side = (quantity < 0 || std::isnan(quantity)) ? "SELL" : "BUY";
  }
  if (!order.tif) order.tif = order.timeInForce;
  if (!order.issueTime && order.createdTime) order.issueTime = epoch_ms_to_iso(*order.createdTime);
  if (!order.transactionTime) {
    if (order.lastFillTime) {
      order.transactionTime = epoch_ms_to_iso(*order.lastFillTime);
    } else if (order.modifiedTime) {
      order.transactionTime = epoch_ms_to_iso(*order.modifiedTime);
    }
  }
}

// Only a text id counts: a body that is no object, or one whose accountId is missing or a number
// such as 42, gives an empty string. value_to_string, used for the envelope's own id, would give
// 42 there.
std::string switched_account_id(const Json& body) {
  if (!body.is_object()) return {};
  auto it = body.find("accountId");
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// convert dereferences the symbol, so the test for it has to come before the call. Order is kept,
// and the reserved size is an upper limit because items without a symbol are skipped.
template <class Wire>
std::vector<PriceQuote> quotes_from(std::vector<Wire>&& items, PriceQuote (*convert)(Wire&&)) {
  std::vector<PriceQuote> quotes;
  quotes.reserve(items.size());
  for (auto& item : items) {
    if (item.symbol) quotes.push_back(convert(std::move(item)));
  }
  return quotes;
}

PriceQuote quote_of(QuoteWire&& wire) {
  return PriceQuote{std::move(*wire.symbol), wire.bid, wire.ask, wire.markPrice, wire.date};
}

PriceQuote trade_of(TradeWire&& wire) {
  return PriceQuote{std::move(*wire.symbol), std::nullopt, std::nullopt, wire.last, wire.time};
}

// A body without metrics is left unhandled.
DxTradeMessage read_metrics(std::string&& type, Json&& body, std::string&& account) {
  RecordReader r(body);
  std::optional<AccountMetrics> all;
  r.record("allMetrics", all, &read_account_metrics);
  // all stays empty when allMetrics is missing, so the result has two layers: a failed read, and a
  // good read that found nothing. The next line handles the second, read_body the first, and only
  // past both may **metrics be used.
  auto metrics = r.finish(std::move(all));
  if (metrics && !*metrics) return Unhandled{std::move(type), std::move(body)};
  return read_body(std::move(type), std::move(body), metrics, [&] {
    return MetricsReport{std::move(**metrics), std::move(account)};
  });
}

// The orders as read, completed from the account and from each other's
// fields.
OrderList filled_in(OrderList&& list) {
  for (size_t i = 0; i < list.orders.size(); ++i) fill_in_order(list.orders.edit(i), list.account_id);
  return std::move(list);
}

DxTradeMessage read_orders_message(std::string&& type, Json&& body, std::string&& account) {
  if (debug_enabled()) debug(fmt::format("[ws] ORDERS raw body: {}", compact_json(body)));
  auto orders = read_orders(body);
  return read_body(std::move(type), std::move(body), orders, [&] {
    return filled_in(OrderList{std::move(account), std::move(*orders)});
  });
}

DxTradeMessage read_positions_message(std::string&& type, Json&& body, std::string&& account) {
  if (debug_enabled()) debug(fmt::format("[ws] POSITIONS raw body: {}", compact_json(body)));
  auto positions = read_positions(body);
  return read_body(std::move(type), std::move(body), positions, [&] {
    return PositionList{std::move(account), std::move(*positions)};
  });
}

// ---------------------------------------------------------------------------
// Frames → pieces.

bool is_digits(std::string_view piece) {
  for (char c : piece) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Checks length and characters only, not where the dashes stand. A piece of 36 digits would match
// as well, so the caller tests is_digits first.
bool is_tracking_id(std::string_view piece) {
  if (piece.size() != 36) return false;
  for (char c : piece) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != '-') return false;
  }
  return true;
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Length of the JSON object that starts at text[0] == '{', found by
// counting brackets outside strings; npos when it does not end in `text`.
size_t json_object_length(std::string_view text) {
  // Braces and brackets share one counter and are not matched by kind; whether the text is valid
  // JSON is left to the parser. For {"a":[1]} the depth goes 1, 2, 1, 0 and the length is 9.
  int depth = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    switch (text[i]) {
      case '"':
        // Skip the string; a backslash escapes the byte after it.
        for (++i; i < text.size() && text[i] != '"'; ++i) {
          // Keeps an escaped quote from ending the string, while in "a\\" the second backslash is
          // the one stepped over and the quote after it does end the string.
          if (text[i] == '\\') ++i;
        }
        break;
      case '{':
      case '[':
        ++depth;
        break;
      case '}':
      case ']':
        if (--depth == 0) return i + 1;
        break;
      default:
        break;
    }
  }
  return std::string_view::npos;
}

// The length of the piece at the start of `rest`. A JSON object (after
// optional blanks) ends where the object ends, so that "|" inside its
// strings does not cut it and a following "len|" starts a new piece; any
// other piece, and an object that never closes, runs to the next "|".
size_t piece_length(std::string_view rest) {
  size_t start = 0;
  while (start < rest.size() && is_blank(rest[start])) ++start;
  if (start < rest.size() && rest[start] == '{') {
    size_t object = json_object_length(rest.substr(start));
    if (object != std::string_view::npos) {
      // The blanks after the object belong to its piece; otherwise they would stick to the next
      // length, which is_digits would then not accept. {"a":1} 25|{...} splits into the object, 25
      // and the next object.
      size_t end = start + object;
      while (end < rest.size() && is_blank(rest[end])) ++end;
      return end;
    }
  }
  // Without another "|" find gives npos, the largest size_t, and min turns that into the rest of
  // the text.
  return std::min(rest.find('|'), rest.size());
}

// The member under `key` of an object whose members were checked, moved out;
// null when missing.
Json take_member(Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? Json() : std::move(*it);
}

// The envelope members of one parsed piece; a failure when the piece is not
// an envelope.
Result<WsEnvelope> read_envelope(Json&& value) {
  RecordReader r(value);
  WsEnvelope envelope;
  r.required_text("type", envelope.type);
  // The account id and the body are only checked here and moved out below:
  // a body can be a long order list.
  r.find("accountId");
  r.find("body");
  auto read = r.finish(std::move(envelope));
  // The members are moved out only after finish has accepted the envelope; on failure value is
  // left as it was and only the error goes back.
  if (read) {
    read->accountId = take_member(value, "accountId");
    read->body = take_member(value, "body");
  }
  return read;
}

// Decodes one JSON-or-other piece into `messages`; pieces that are not
// envelopes are dropped with a debug line.
void decode_piece(std::string_view piece, std::vector<DxTradeMessage>& messages) {
  // Quotes are most of the traffic, and one ORDERS push can carry every
  // working order: plain envelopes of both are read without a JSON tree. The
  // general path below writes the debug lines.
  if (!debug_enabled() && piece.find(R"("type":"QUOTE")") != std::string_view::npos) {
    // The text search is only a hint. A match inside a message of another type makes the reader
    // return nothing, and "type": "QUOTE" written with a blank does not match at all; both end up
    // on the general path.
    if (auto quotes = read_quote_message(piece)) {
      messages.emplace_back(std::move(*quotes));
      return;
    }
  }
  if (!debug_enabled() && piece.find(R"("type":"ORDERS")") != std::string_view::npos) {
    if (auto orders = read_orders_envelope(piece)) {
      // read_orders_envelope leaves gaps as they are, so they are filled here, just as
      // read_orders_message does on the general path.
      messages.emplace_back(filled_in(std::move(*orders)));
      return;
    }
  }
  auto parsed = parse_json(piece);
  // A parse error is carried over as the envelope's error, so the debug lines at the end serve
  // both kinds of failure.
  auto envelope =
      parsed ? read_envelope(std::move(*parsed)) : Result<WsEnvelope>(std::unexpect, parsed.error());
  if (envelope) {
    if (debug_enabled()) {
      debug(fmt::format("[ws] Got message type={} accountId={}", envelope->type,
                        compact_json(envelope->accountId)));
    }
    messages.push_back(std::move(*envelope).into_message());
    return;
  }
  if (!debug_enabled()) return;
  size_t start = 0;
  while (start < piece.size() && is_blank(piece[start])) ++start;
  if (start < piece.size() && piece[start] == '{') {
    debug(fmt::format("[ws] Failed to parse envelope: {} | raw: {}", envelope.error().message(),
                      first_chars(piece, 300)));
  } else {
    debug(fmt::format("[ws] Non-JSON frame part ({} chars): {}", piece.size(), first_chars(piece, 200)));
  }
}

}  // namespace

// ---------------------------------------------------------------------------

std::string value_to_string(const Json& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return value.get<std::string>();
  return compact_json(value);
}

// Account is filled by position, and its order differs from the fields of DxTradeAccount:
// paperMoney comes last. Two optional texts swapped here would still compile.
Account DxTradeAccount::into_normalized() && {
  return Account{value_to_string(id),        std::move(accountCode), std::move(cashType),
                 std::move(tradeAssetTypes), std::move(currency),    paperMoney};
}

// The id is turned into text first because several branches hand it on. A branch reads the body
// before read_body may move type and body into Unhandled, and each branch returns, so no later
// comparison sees a moved-from type.
DxTradeMessage WsEnvelope::into_message() && {
  std::string account = value_to_string(accountId);
  if (type == "ACCOUNTS") {
    auto accounts = read_accounts_body(body);
    return read_body(std::move(type), std::move(body), accounts,
                     [&] { return AccountList{std::move(*accounts)}; });
  }
  if (type == "ACCOUNT_SWITCHED") {
    std::string id = switched_account_id(body);
    if (debug_enabled()) debug(fmt::format("[ws] ACCOUNT_SWITCHED to {}", id));
    // Gives an AccountChange for whatever body came, with an empty id when none could be read; the
    // envelope's accountId is not consulted.
    return AccountChange{std::move(id)};
  }
  if (type == "ACCOUNT_METRICS") return read_metrics(std::move(type), std::move(body), std::move(account));
  if (type == "ORDERS") return read_orders_message(std::move(type), std::move(body), std::move(account));
  if (type == "POSITIONS")
    return read_positions_message(std::move(type), std::move(body), std::move(account));
  if (type == "QUOTE") {
    auto items = read_list(body, &read_quote_wire);
    return read_body(std::move(type), std::move(body), items,
                     [&] { return QuoteList{quotes_from(std::move(*items), &quote_of)}; });
  }
  if (type == "TRADE") {
    auto items = read_list(body, &read_trade_wire);
    return read_body(std::move(type), std::move(body), items,
                     [&] { return TradeList{quotes_from(std::move(*items), &trade_of)}; });
  }
  if (type == "SUMMARY") {
    // Read for validity only: a summary carries no bid, ask or last, so it
    // gives no quote.
    auto items = read_list(body, &read_summary_wire);
    // An empty QuoteList leads to no event, while a summary that cannot be read still ends up as
    // Unhandled.
    return read_body(std::move(type), std::move(body), items, [] { return QuoteList{}; });
  }
  if (type == "SHORT_LOCATE_DESTINATIONS") {
    auto codes = read_destinations_body(body);
    return read_body(std::move(type), std::move(body), codes,
                     [&] { return ShortLocateList{std::move(*codes)}; });
  }
  if (type == "INSTRUMENTS") {
    auto instruments = read_instruments(body);
    return read_body(std::move(type), std::move(body), instruments,
                     [&] { return InstrumentList{std::move(*instruments)}; });
  }
  return Unhandled{std::move(type), std::move(body)};
}

namespace {

// std::visit needs a call for each alternative of DxTradeMessage, so a new message type will not
// compile until it has an overload here. The events vector belongs to the caller and must outlive
// the builder.
struct EventBuilder {
  std::vector<BrokerEvent>& events;

  void operator()(AccountList&& message) {
    AccountsUpdated update;
    update.accounts.reserve(message.body.availableAccounts.size());
    for (auto& account : message.body.availableAccounts)
      update.accounts.push_back(std::move(account).into_normalized());
    if (message.body.currentAccount)
      update.current = std::move(*message.body.currentAccount).into_normalized();
    events.emplace_back(std::move(update));
  }
  void operator()(AccountChange&& message) {
    events.emplace_back(AccountSwitched{std::move(message.account_id)});
  }
  void operator()(MetricsReport&& message) {
    events.emplace_back(MetricsUpdated{std::move(message.account_id), std::move(message.metrics)});
  }
  void operator()(OrderList&& message) {
    events.emplace_back(OrdersUpdated{std::move(message.account_id), std::move(message.orders)});
  }
  void operator()(PositionList&& message) {
    events.emplace_back(PositionsUpdated{std::move(message.account_id), std::move(message.positions)});
  }
  void operator()(InstrumentList&& message) {
    events.emplace_back(InstrumentsUpdated{std::move(message.instruments)});
  }
  void operator()(QuoteList&& message) { quotes(message.quotes); }
  void operator()(TradeList&& message) { quotes(message.quotes); }
  void operator()(ShortLocateList&& message) {
    events.emplace_back(ShortLocateDestinationsUpdated{std::move(message.destinations)});
  }
  void operator()(Unhandled&& message) {
    if (debug_enabled()) {
      debug(fmt::format("[ws] Unhandled message type={} body={}", message.type,
                        first_chars(compact_json(message.body), 200)));
    }
  }

  void quotes(std::vector<PriceQuote>& list) {
    for (auto& quote : list) events.emplace_back(QuoteUpdated{std::move(quote)});
  }
};

}  // namespace

// A message gives one event, except that quotes and trades give one per item and Unhandled gives
// none. Moving the variant makes visit pass the held message as an rvalue, which the && overloads
// need.
std::vector<BrokerEvent> into_broker_events(DxTradeMessage&& message) {
  std::vector<BrokerEvent> events;
  std::visit(EventBuilder{events}, std::move(message));
  return events;
}

// For 16|{"type":"QUOTE"} the loop skips the digits, then the bar, then decodes the 16-character
// object. The length itself is not used; piece_length finds the end.
AtmosphereFrame parse_atmosphere_frame(std::string_view text) {
  AtmosphereFrame frame;
  size_t pos = 0;
  while (pos < text.size()) {
    if (text[pos] == '|') {
      ++pos;
      continue;
    }
    // pos is not at a bar here, so the piece holds at least one character and the loop moves on.
    std::string_view piece = text.substr(pos, piece_length(text.substr(pos)));
    pos += piece.size();
    if (is_digits(piece)) continue;  // a length prefix
    // Only the first such piece becomes the id; a later one goes to decode_piece and is dropped as
    // not being an envelope.
    if (!frame.tracking_id && is_tracking_id(piece)) {
      frame.tracking_id = std::string(piece);
      continue;
    }
    decode_piece(piece, frame.messages);
  }
  return frame;
}

}  // namespace talvex::dxtrade
