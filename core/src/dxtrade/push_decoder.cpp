// Decoding of the push channel's frames: Atmosphere pieces → envelopes →
// messages → broker events.

#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "quote_reader.h"
#include "talvex/diagnostics.h"
#include "talvex/dxtrade.h"
#include "text.h"
#include "wire.h"

namespace talvex::dxtrade {
namespace {

// ---------------------------------------------------------------------------
// Wire records that exist only on the way to a PriceQuote.

struct QuoteWire {
  std::optional<std::string> symbol;
  std::optional<double> bid, ask, markPrice;
  std::optional<int64_t> date;
};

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

WireResult<QuoteWire> read_quote_wire(const Json& value) {
  QuoteWire wire;
  auto status = read_members(value, [&](std::string_view key, const Json& member) {
    if (key == "symbol") return read_field(key, member, wire.symbol);
    if (key == "bid") return read_field(key, member, wire.bid);
    if (key == "ask") return read_field(key, member, wire.ask);
    if (key == "markPrice") return read_field(key, member, wire.markPrice);
    if (key == "date") return read_field(key, member, wire.date);
    return WireStatus{};
  });
  if (!status) return std::unexpected(std::move(status.error()));
  return wire;
}

WireResult<TradeWire> read_trade_wire(const Json& value) {
  TradeWire wire;
  auto status = read_members(value, [&](std::string_view key, const Json& member) {
    if (key == "symbol") return read_field(key, member, wire.symbol);
    if (key == "last") return read_field(key, member, wire.last);
    if (key == "volume") return read_field(key, member, wire.volume);
    if (key == "quantity") return read_field(key, member, wire.quantity);
    if (key == "time") return read_field(key, member, wire.time);
    if (key == "lastDirection") return read_field(key, member, wire.lastDirection);
    return WireStatus{};
  });
  if (!status) return std::unexpected(std::move(status.error()));
  return wire;
}

WireResult<SummaryWire> read_summary_wire(const Json& value) {
  SummaryWire wire;
  auto status = read_members(value, [&](std::string_view key, const Json& member) {
    if (key == "symbol") return read_field(key, member, wire.symbol);
    if (key == "dayHigh") return read_field(key, member, wire.dayHigh);
    if (key == "dayLow") return read_field(key, member, wire.dayLow);
    if (key == "dayOpen") return read_field(key, member, wire.dayOpen);
    if (key == "dayClosePrice") return read_field(key, member, wire.dayClosePrice);
    if (key == "prevDayClose") return read_field(key, member, wire.prevDayClose);
    if (key == "openInterest") return read_field(key, member, wire.openInterest);
    if (key == "quantity") return read_field(key, member, wire.quantity);
    return WireStatus{};
  });
  if (!status) return std::unexpected(std::move(status.error()));
  return wire;
}

WireResult<DxTradeAccount> read_account(const Json& value) {
  DxTradeAccount account;
  bool has_id = false;
  auto status = read_members(value, [&](std::string_view key, const Json& member) {
    if (key == "id") {
      has_id = true;
      return read_any(key, member, account.id);
    }
    if (key == "accountCode") return read_field(key, member, account.accountCode);
    if (key == "paperMoney") return read_field(key, member, account.paperMoney);
    if (key == "cashType") return read_field(key, member, account.cashType);
    if (key == "tradeAssetTypes") return read_field(key, member, account.tradeAssetTypes);
    if (key == "currency") return read_field(key, member, account.currency);
    return WireStatus{};
  });
  if (!status) return std::unexpected(std::move(status.error()));
  if (!has_id) return std::unexpected(std::string("missing field `id`"));
  return account;
}

WireResult<AccountsBody> read_accounts_body(const Json& value) {
  AccountsBody body;
  auto status = read_members(value, [&](std::string_view key, const Json& member) -> WireStatus {
    if (key == "currentAccount") {
      if (auto duplicate = refuse_duplicate(key, member); !duplicate) return duplicate;
      if (member.is_null()) return {};
      auto account = read_account(member);
      if (!account) return std::unexpected(std::move(account.error()));
      body.currentAccount = std::move(*account);
      return {};
    }
    if (key == "availableAccounts") {
      if (auto duplicate = refuse_duplicate(key, member); !duplicate) return duplicate;
      if (member.is_null()) return {};
      auto accounts = read_wire_list(member, &read_account);
      if (!accounts) return std::unexpected(std::move(accounts.error()));
      body.availableAccounts = std::move(*accounts);
      return {};
    }
    return {};
  });
  if (!status) return std::unexpected(std::move(status.error()));
  return body;
}

WireResult<std::vector<std::string>> read_destinations_body(const Json& value) {
  std::optional<std::vector<std::string>> codes;
  auto status = read_members(value, [&](std::string_view key, const Json& member) {
    if (key == "destinationCodes") return read_field(key, member, codes);
    return WireStatus{};
  });
  if (!status) return std::unexpected(std::move(status.error()));
  return std::move(codes).value_or(std::vector<std::string>{});
}

// ---------------------------------------------------------------------------
// Bodies → messages.

// The body reader's failure, as the debug line and the Unhandled message.
DxTradeMessage unreadable(std::string&& type, Json&& body, std::string_view reason) {
  if (debug_enabled()) debug(fmt::format("[ws] Failed to parse {} body: {}", type, reason));
  return Unhandled{std::move(type), std::move(body)};
}

// Core record readers report a JsonError; the wire readers a plain text.
std::string_view reason_of(const Error& error) {
  return error.message();
}
std::string_view reason_of(const std::string& error) {
  return error;
}

template <class Value, class ErrorType, class Build>
DxTradeMessage read_body(std::string&& type, Json&& body, const std::expected<Value, ErrorType>& read,
                         Build&& build) {
  if (!read) return unreadable(std::move(type), std::move(body), reason_of(read.error()));
  return build();
}

void fill_in_order(Order& order, const std::string& account) {
  if (!order.account && !account.empty()) order.account = account;
  if (!order.instrument && order.instruments && order.instruments->is_object() &&
      !order.instruments->empty()) {
    order.instrument = order.instruments->begin().key();
  }
  if (!order.side && order.quantity) {
    double quantity = *order.quantity;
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

std::string switched_account_id(const Json& body) {
  if (!body.is_object()) return {};
  auto it = body.find("accountId");
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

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

DxTradeMessage read_metrics(std::string&& type, Json&& body, std::string&& account) {
  if (!body.is_object())
    return unreadable(std::move(type), std::move(body), wire_type_error(body, "an object"));
  auto all = body.find("allMetrics");
  if (all != body.end() && all->is_discarded()) {
    return unreadable(std::move(type), std::move(body), "duplicate field `allMetrics`");
  }
  if (all == body.end() || all->is_null()) return Unhandled{std::move(type), std::move(body)};
  auto metrics = read_account_metrics(*all);
  return read_body(std::move(type), std::move(body), metrics, [&] {
    return MetricsReport{std::move(*metrics), std::move(account)};
  });
}

DxTradeMessage read_orders_message(std::string&& type, Json&& body, std::string&& account) {
  if (debug_enabled()) debug(fmt::format("[ws] ORDERS raw body: {}", compact_json(body)));
  auto orders = read_orders(body);
  return read_body(std::move(type), std::move(body), orders, [&] {
    for (auto& order : *orders) fill_in_order(order, account);
    return OrderList{std::move(account), std::move(*orders)};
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
  int depth = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    switch (text[i]) {
      case '"':
        // Skip the string; a backslash escapes the byte after it.
        for (++i; i < text.size() && text[i] != '"'; ++i) {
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
      size_t end = start + object;
      while (end < rest.size() && is_blank(rest[end])) ++end;
      return end;
    }
  }
  return std::min(rest.find('|'), rest.size());
}

// The envelope members of one parsed piece; a text failure when the piece
// is not an envelope.
WireResult<WsEnvelope> read_envelope(Json&& value) {
  if (!value.is_object()) return std::unexpected(wire_type_error(value, "an envelope object"));
  WsEnvelope envelope;
  bool has_type = false;
  for (auto& [key, member] : value.items()) {
    if (key == "type") {
      if (member.is_discarded()) return std::unexpected(std::string("duplicate field `type`"));
      if (!member.is_string()) return std::unexpected(wire_type_error(member, "a string for field `type`"));
      envelope.type = std::move(member.get_ref<std::string&>());
      has_type = true;
    } else if (key == "accountId" || key == "body") {
      if (member.is_discarded()) return std::unexpected(fmt::format("duplicate field `{}`", key));
      (key == "body" ? envelope.body : envelope.accountId) = std::move(member);
    }
  }
  if (!has_type) return std::unexpected(std::string("missing field `type`"));
  return envelope;
}

// Decodes one JSON-or-other piece into `messages`; pieces that are not
// envelopes are dropped with a debug line.
void decode_piece(std::string_view piece, std::vector<DxTradeMessage>& messages) {
  // Quotes are most of the traffic: a plain QUOTE envelope is read without
  // a JSON tree. The general path below writes the debug lines.
  if (!debug_enabled() && piece.find(R"("type":"QUOTE")") != std::string_view::npos) {
    if (auto quotes = read_quote_message(piece)) {
      messages.emplace_back(std::move(*quotes));
      return;
    }
  }
  auto parsed = parse_json(piece);
  auto envelope = parsed ? read_envelope(std::move(*parsed))
                         : WireResult<WsEnvelope>(std::unexpect, std::string(parsed.error().message()));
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
    debug(fmt::format("[ws] Failed to parse envelope: {} | raw: {}", envelope.error(),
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

Account DxTradeAccount::into_normalized() && {
  return Account{value_to_string(id),        std::move(accountCode), std::move(cashType),
                 std::move(tradeAssetTypes), std::move(currency),    paperMoney};
}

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
    return AccountChange{std::move(id)};
  }
  if (type == "ACCOUNT_METRICS") return read_metrics(std::move(type), std::move(body), std::move(account));
  if (type == "ORDERS") return read_orders_message(std::move(type), std::move(body), std::move(account));
  if (type == "POSITIONS")
    return read_positions_message(std::move(type), std::move(body), std::move(account));
  if (type == "QUOTE") {
    auto items = read_wire_list(body, &read_quote_wire);
    return read_body(std::move(type), std::move(body), items,
                     [&] { return QuoteList{quotes_from(std::move(*items), &quote_of)}; });
  }
  if (type == "TRADE") {
    auto items = read_wire_list(body, &read_trade_wire);
    return read_body(std::move(type), std::move(body), items,
                     [&] { return TradeList{quotes_from(std::move(*items), &trade_of)}; });
  }
  if (type == "SUMMARY") {
    // Read for validity only: a summary carries no bid, ask or last.
    auto items = read_wire_list(body, &read_summary_wire);
    return read_body(std::move(type), std::move(body), items, [] { return SummaryList{}; });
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
  void operator()(SummaryList&& message) { quotes(message.quotes); }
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

std::vector<BrokerEvent> into_broker_events(DxTradeMessage&& message) {
  std::vector<BrokerEvent> events;
  std::visit(EventBuilder{events}, std::move(message));
  return events;
}

AtmosphereFrame parse_atmosphere_frame(std::string_view text) {
  AtmosphereFrame frame;
  size_t pos = 0;
  while (pos < text.size()) {
    if (text[pos] == '|') {
      ++pos;
      continue;
    }
    std::string_view piece = text.substr(pos, piece_length(text.substr(pos)));
    pos += piece.size();
    if (is_digits(piece)) continue;  // a length prefix
    if (!frame.tracking_id && is_tracking_id(piece)) {
      frame.tracking_id = std::string(piece);
      continue;
    }
    decode_piece(piece, frame.messages);
  }
  return frame;
}

}  // namespace talvex::dxtrade
