#include "tws/decoder.h"

#include <fmt/format.h>

#include "tws/protocol.h"

namespace talvex::tws {

namespace {

// A FieldReader that remembers its first failure and from then on returns
// default values, so a decoder reads top to bottom like the message layout
// and checks once at the end. Loops over peer-given counts stop as soon as
// a read fails, so they end within the payload.
class Fields {
 public:
  explicit Fields(std::string_view payload) : reader_(payload) {}

  bool ok() const { return !error_; }
  const TwsError& error() const { return *error_; }

  std::string text() { return take(reader_.read_string(), std::string()); }
  int integer() { return take(reader_.read_int(), 0); }
  int64_t integer64() { return take(reader_.read_int64(), int64_t{0}); }
  double number() { return take(reader_.read_double(), 0.0); }
  std::optional<double> number_max() { return take(reader_.read_double_max(), std::optional<double>()); }
  std::optional<double> decimal() { return take(reader_.read_decimal(), std::optional<double>()); }
  bool boolean() { return take(reader_.read_bool(), false); }
  void skip(int count = 1) {
    for (int i = 0; i < count && ok(); ++i) text();
  }

 private:
  template <class T>
  T take(TwsResult<T> result, T fallback) {
    if (error_) return fallback;
    if (!result) {
      error_ = result.error();
      return fallback;
    }
    return std::move(*result);
  }

  FieldReader reader_;
  std::optional<TwsError> error_;
};

// Text fields that servers from version 153 on send with "\uXXXX" escapes.
std::string escaped_text(Fields& fields, int server_version) {
  auto text = fields.text();
  if (server_version >= version::kEncodeMessageAscii7) return decode_unicode_escapes(text);
  return text;
}

// Symbol, security type, expiry, strike and right: the run of contract
// fields every message that carries a contract begins with.
void read_contract_head(Fields& fields, Contract& contract) {
  contract.symbol = fields.text();
  contract.sec_type = fields.text();
  contract.last_trade_date_or_contract_month = fields.text();
  contract.strike = fields.number();
  contract.right = fields.text();
}

NextValidId decode_next_valid_id(Fields& fields) {
  fields.skip();  // version
  return NextValidId{fields.integer()};
}

ManagedAccounts decode_managed_accounts(Fields& fields) {
  fields.skip();  // version
  auto list = fields.text();
  ManagedAccounts result;
  size_t start = 0;
  while (start <= list.size()) {
    auto comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    // TWS ends some lists with a comma; an empty code is not an account.
    if (comma > start) result.accounts.push_back(list.substr(start, comma - start));
    start = comma + 1;
  }
  return result;
}

Notice decode_notice(Fields& fields, int server_version) {
  int message_version = fields.integer();
  Notice notice;
  if (message_version < 2) {
    notice.message = fields.text();
    return notice;
  }
  notice.id = fields.integer();
  notice.code = fields.integer();
  notice.message = escaped_text(fields, server_version);
  if (server_version >= version::kAdvancedOrderReject) {
    notice.advanced_order_reject_json = escaped_text(fields, server_version);
  }
  return notice;
}

OrderStatus decode_order_status(Fields& fields, int server_version) {
  // From the market-cap-price version on the message has no version field.
  int message_version = server_version >= version::kMarketCapPrice ? kUnsetInteger : fields.integer();
  OrderStatus status;
  status.order_id = fields.integer();
  status.status = fields.text();
  status.filled = fields.decimal();
  status.remaining = fields.decimal();
  status.average_fill_price = fields.number();
  if (message_version >= 2) status.perm_id = fields.integer64();
  if (message_version >= 3) status.parent_id = fields.integer();
  if (message_version >= 4) status.last_fill_price = fields.number();
  if (message_version >= 5) status.client_id = fields.integer();
  if (message_version >= 6) status.why_held = fields.text();
  if (server_version >= version::kMarketCapPrice) status.market_cap_price = fields.number();
  return status;
}

// The order part of OPEN_ORDER between the extended fields and the order
// state, of which only the parent id is kept. `v` is the message version: the one sent before the
// order-container server version, the server version itself from then on. The model code is the one field
// that follows the server version even before that.
void read_open_order_middle(Fields& fields, int v, int server_version, OpenOrder& order) {
  if (v >= 4) fields.skip(3);  // outside RTH, hidden, discretionary amount
  if (v >= 5) fields.skip();   // good after time
  if (v >= 6) fields.skip();   // shares allocation (deprecated)
  if (v >= 7) fields.skip(v < version::kFaProfileDesupport ? 4 : 3);  // FA group, method, percentage, profile
  if (server_version >= version::kModelsSupport) fields.skip();       // model code
  if (v >= 8) fields.skip();                                          // good till date
  if (v >= 9) {
    fields.skip(5);  // rule 80A, percent offset, settling firm, short sale slot, designated location
    if (v == 51 || v >= 23) fields.skip();  // exempt code
    // auction strategy, starting price, stock ref price, delta, stock range
    // lower and upper, display size
    fields.skip(7);
    if (v < 18) fields.skip();  // RTH only
    // block order, sweep to fill, all or none, min qty, OCA type, e-trade
    // only, firm quote only, NBBO price cap
    fields.skip(8);
  }
  if (v >= 10) {
    order.parent_id = fields.integer();
    fields.skip();  // trigger method
  }
  if (v >= 11) {
    fields.skip(2);  // volatility, volatility type
    if (v == 11) {
      fields.skip();  // delta neutral order type as a flag
    } else {
      auto delta_neutral_order_type = fields.text();
      fields.skip();  // delta neutral aux price
      if (v >= 27 && !delta_neutral_order_type.empty()) fields.skip(4);
      if (v >= 31 && !delta_neutral_order_type.empty()) fields.skip(4);
    }
    fields.skip();                // continuous update
    if (v == 26) fields.skip(2);  // stock range lower and upper
    fields.skip();                // reference price type
  }
  if (v >= 13) fields.skip();   // trail stop price
  if (v >= 30) fields.skip();   // trailing percent
  if (v >= 14) fields.skip(3);  // basis points, basis points type, combo legs description
  if (v >= 29) {
    int combo_legs = fields.integer();
    for (int i = 0; i < combo_legs && fields.ok(); ++i) fields.skip(8);
    int order_combo_legs = fields.integer();
    for (int i = 0; i < order_combo_legs && fields.ok(); ++i) fields.skip();
  }
  if (v >= 26) {
    int smart_combo_routing_params = fields.integer();
    for (int i = 0; i < smart_combo_routing_params && fields.ok(); ++i) fields.skip(2);
  }
  if (v >= 15) {
    fields.skip(2);  // scale init and subsequent level size
    auto scale_price_increment = fields.number_max();
    if (v >= 28 && scale_price_increment && *scale_price_increment > 0) fields.skip(7);
  }
  if (v >= 24) {
    auto hedge_type = fields.text();
    if (!hedge_type.empty()) fields.skip();  // hedge param
  }
  if (v >= 25) fields.skip();                       // opt out smart routing
  if (v >= 19) fields.skip(2);                      // clearing account, clearing intent
  if (v >= 22) fields.skip();                       // not held
  if (v >= 20 && fields.boolean()) fields.skip(3);  // delta neutral contract
  if (v >= 21) {
    auto algo_strategy = fields.text();
    if (!algo_strategy.empty()) {
      int algo_params = fields.integer();
      for (int i = 0; i < algo_params && fields.ok(); ++i) fields.skip(2);
    }
  }
  if (v >= 33) fields.skip();  // solicited
}

OpenOrder decode_open_order(Fields& fields, int server_version) {
  int v = server_version < version::kOrderContainer ? fields.integer() : server_version;
  OpenOrder order;
  order.order_id = fields.integer();
  auto& contract = order.contract;
  if (v >= 17) contract.con_id = fields.integer();
  read_contract_head(fields, contract);
  if (v >= 32) contract.multiplier = fields.text();
  contract.exchange = fields.text();
  contract.currency = fields.text();
  if (v >= 2) contract.local_symbol = fields.text();
  if (v >= 32) contract.trading_class = fields.text();

  order.action = fields.text();
  order.total_quantity = fields.decimal();
  order.order_type = fields.text();
  order.limit_price = v < 29 ? std::optional<double>(fields.number()) : fields.number_max();
  order.aux_price = v < 30 ? std::optional<double>(fields.number()) : fields.number_max();
  order.tif = fields.text();
  order.oca_group = fields.text();
  order.account = fields.text();
  order.open_close = fields.text();
  order.origin = fields.integer();
  order.order_ref = fields.text();
  if (v >= 3) order.client_id = fields.integer();
  if (v >= 4) order.perm_id = fields.integer64();
  read_open_order_middle(fields, v, server_version, order);
  if (v >= 16) {
    fields.skip();  // what-if
    order.status = fields.text();
  }
  return order;
}

ExecutionReport decode_execution(Fields& fields, int server_version) {
  int v = server_version < version::kLastLiquidity ? fields.integer() : server_version;
  ExecutionReport report;
  if (v >= 7) report.request_id = fields.integer();
  report.order_id = fields.integer();
  auto& contract = report.contract;
  if (v >= 5) contract.con_id = fields.integer();
  read_contract_head(fields, contract);
  if (v >= 9) contract.multiplier = fields.text();
  contract.exchange = fields.text();
  contract.currency = fields.text();
  contract.local_symbol = fields.text();
  if (v >= 10) contract.trading_class = fields.text();
  report.exec_id = fields.text();
  report.time = fields.text();
  report.account = fields.text();
  report.exchange = fields.text();
  report.side = fields.text();
  report.shares = fields.decimal();
  report.price = fields.number();
  return report;
}

CommissionReport decode_commission(Fields& fields) {
  fields.skip();  // version
  CommissionReport report;
  report.exec_id = fields.text();
  report.commission = fields.number();
  report.currency = fields.text();
  report.realized_pnl = fields.number();
  return report;
}

PositionRow decode_position(Fields& fields) {
  int message_version = fields.integer();
  PositionRow row;
  row.account = fields.text();
  auto& contract = row.contract;
  contract.con_id = fields.integer();
  read_contract_head(fields, contract);
  contract.multiplier = fields.text();
  contract.exchange = fields.text();
  contract.currency = fields.text();
  contract.local_symbol = fields.text();
  if (message_version >= 2) contract.trading_class = fields.text();
  row.position = fields.decimal().value_or(0.0);
  if (message_version >= 3) row.average_cost = fields.number();
  return row;
}

AccountSummaryRow decode_account_summary(Fields& fields) {
  fields.skip();  // version
  AccountSummaryRow row;
  row.request_id = fields.integer();
  row.account = fields.text();
  row.tag = fields.text();
  row.value = fields.text();
  row.currency = fields.text();
  return row;
}

PnlUpdate decode_pnl(Fields& fields, int server_version) {
  PnlUpdate update;
  update.request_id = fields.integer();
  update.daily_pnl = fields.number();
  if (server_version >= version::kUnrealizedPnl) update.unrealized_pnl = fields.number();
  if (server_version >= version::kRealizedPnl) update.realized_pnl = fields.number();
  return update;
}

SymbolSamples decode_symbol_samples(Fields& fields, int server_version) {
  SymbolSamples samples;
  samples.request_id = fields.integer();
  int count = fields.integer();
  for (int i = 0; i < count && fields.ok(); ++i) {
    ContractDescription description;
    description.contract.con_id = fields.integer();
    description.contract.symbol = fields.text();
    description.contract.sec_type = fields.text();
    description.contract.primary_exchange = fields.text();
    description.contract.currency = fields.text();
    int derivative_count = fields.integer();
    for (int j = 0; j < derivative_count && fields.ok(); ++j) {
      description.derivative_sec_types.push_back(fields.text());
    }
    if (server_version >= version::kBondIssuerId) {
      description.description = fields.text();
      description.issuer_id = fields.text();
    }
    if (fields.ok()) samples.descriptions.push_back(std::move(description));
  }
  return samples;
}

// CONTRACT_DATA, decoded as far as the liquid hours.
ContractDetails decode_contract_details(Fields& fields, int server_version) {
  int v = server_version < version::kSizeRules ? fields.integer() : 8;
  ContractDetails details;
  if (v >= 3) details.request_id = fields.integer();
  auto& contract = details.contract;
  read_contract_head(fields, contract);
  contract.exchange = fields.text();
  contract.currency = fields.text();
  contract.local_symbol = fields.text();
  details.market_name = fields.text();
  contract.trading_class = fields.text();
  contract.con_id = fields.integer();
  details.min_tick = fields.number();
  if (server_version >= version::kMdSizeMultiplier && server_version < version::kSizeRules) {
    fields.skip();  // market data size multiplier (no longer used)
  }
  contract.multiplier = fields.text();
  details.order_types = fields.text();
  details.valid_exchanges = fields.text();
  if (v >= 2) details.price_magnifier = fields.integer();
  if (v >= 4) details.under_con_id = fields.integer();
  if (v >= 5) {
    details.long_name = escaped_text(fields, server_version);
    contract.primary_exchange = fields.text();
  }
  if (v >= 6) {
    details.contract_month = fields.text();
    details.industry = fields.text();
    details.category = fields.text();
    details.subcategory = fields.text();
    details.time_zone_id = fields.text();
    details.trading_hours = fields.text();
    details.liquid_hours = fields.text();
  }
  return details;
}

// The size and attributes that follow the price are not read.
TickPrice decode_tick_price(Fields& fields) {
  fields.skip();  // version
  TickPrice tick;
  tick.request_id = fields.integer();
  tick.tick_type = fields.integer();
  tick.price = fields.number();
  return tick;
}

MarketDataType decode_market_data_type(Fields& fields) {
  fields.skip();  // version
  MarketDataType message;
  message.request_id = fields.integer();
  message.type = fields.integer();
  return message;
}

template <class Message>
Message decode_request_end(Fields& fields) {
  fields.skip();  // version
  return Message{fields.integer()};
}

std::optional<InMessage> decode_by_id(int message_id, Fields& fields, int server_version) {
  switch (message_id) {
    case in::kNextValidId:
      return decode_next_valid_id(fields);
    case in::kManagedAccounts:
      return decode_managed_accounts(fields);
    case in::kErrorMessage:
      return decode_notice(fields, server_version);
    case in::kOrderStatus:
      return decode_order_status(fields, server_version);
    case in::kOpenOrder:
      return decode_open_order(fields, server_version);
    case in::kOpenOrderEnd:
      fields.skip();  // version
      return OpenOrderEnd{};
    case in::kExecutionData:
      return decode_execution(fields, server_version);
    case in::kCommissionReport:
      return decode_commission(fields);
    case in::kPosition:
      return decode_position(fields);
    case in::kPositionEnd:
      fields.skip();  // version
      return PositionEnd{};
    case in::kAccountSummary:
      return decode_account_summary(fields);
    case in::kAccountSummaryEnd:
      return decode_request_end<AccountSummaryEnd>(fields);
    case in::kPnl:
      return decode_pnl(fields, server_version);
    case in::kSymbolSamples:
      return decode_symbol_samples(fields, server_version);
    case in::kContractData:
      return decode_contract_details(fields, server_version);
    case in::kContractDataEnd:
      return decode_request_end<ContractDetailsEnd>(fields);
    case in::kTickPrice:
      return decode_tick_price(fields);
    case in::kMarketDataType:
      return decode_market_data_type(fields);
    default:
      return std::nullopt;
  }
}

void append_utf8(std::string& out, uint32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xe0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3f)));
  }
}

std::optional<uint32_t> parse_hex4(std::string_view digits) {
  uint32_t value = 0;
  for (char c : digits) {
    value <<= 4;
    if (c >= '0' && c <= '9') {
      value |= static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      value |= static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      value |= static_cast<uint32_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
  }
  return value;
}

}  // namespace

Contract stock_contract(std::string symbol) {
  Contract contract;
  contract.symbol = std::move(symbol);
  contract.sec_type = "STK";
  contract.exchange = "SMART";
  contract.currency = "USD";
  return contract;
}

std::string decode_unicode_escapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\\' && i + 6 <= text.size() && text[i + 1] == 'u') {
      auto code_unit = parse_hex4(text.substr(i + 2, 4));
      // Surrogate halves do not stand for a character on their own.
      if (code_unit && (*code_unit < 0xd800 || *code_unit > 0xdfff)) {
        append_utf8(out, *code_unit);
        i += 6;
        continue;
      }
    }
    out.push_back(text[i]);
    ++i;
  }
  return out;
}

TwsResult<std::optional<InMessage>> decode_message(std::string_view payload, int server_version) {
  Fields fields(payload);
  int message_id = fields.integer();
  if (!fields.ok()) return tws_fail(fmt::format("malformed message: {}", fields.error().message));
  auto message = decode_by_id(message_id, fields, server_version);
  if (!fields.ok())
    return tws_fail(fmt::format("malformed message {}: {}", message_id, fields.error().message));
  return message;
}

}  // namespace talvex::tws
