#include "answers.h"

#include <optional>

#include <fmt/format.h>

#include "tws/protocol.h"
#include "versions.h"

namespace talvex::sim::answers {

namespace v = versions;

namespace {

// Message versions TWS writes into messages that still carry one.
constexpr int kOpenOrderMessageVersion = 34;
constexpr int kOrderStatusMessageVersion = 6;
constexpr int kContractDataMessageVersion = 8;
constexpr int kExecutionDataMessageVersion = 10;
constexpr int kPositionMessageVersion = 3;
constexpr int kErrorMessageVersion = 2;
constexpr int kTickPriceMessageVersion = 6;
// Shares behind a quoted price, and its attribute bits (none set).
constexpr int kQuotedSize = 100;
constexpr int kNoPriceAttributes = 0;

// Java's Double.MAX_VALUE as TWS writes it for "no value".
constexpr std::string_view kUnsetDoubleText = "1.7976931348623157E308";

MessageBuilder message(int id) {
  MessageBuilder builder;
  builder.add(id);
  return builder;
}

MessageBuilder versioned(int id, int version) {
  MessageBuilder builder = message(id);
  builder.add(version);
  return builder;
}

// Appends `count` empty fields (unset prices, empty texts).
void add_empty(MessageBuilder& builder, int count) {
  for (int i = 0; i < count; ++i) builder.add(std::string_view());
}

// A stock's trading class: its symbol, as TWS reports for most US listings.
const std::string& trading_class(const TwsSimContract& contract) {
  return contract.symbol;
}

void add_open_order_contract(MessageBuilder& m, const TwsSimContract& contract) {
  m.add(contract.con_id).add(contract.symbol).add(contract.sec_type);
  m.add(std::string_view());  // expiry
  m.add(0.0);                 // strike
  m.add(std::string_view());  // right
  m.add(contract.multiplier);
  m.add("SMART").add(contract.currency).add(contract.symbol).add(trading_class(contract));
}

// The fields between the account and the order state, all at their
// defaults: TWS sends them for every order.
void add_open_order_defaults(MessageBuilder& m) {
  m.add(std::string_view());  // open/close
  m.add(0);                   // origin: customer
  m.add(std::string_view());  // order ref
}

void add_open_order_flags(MessageBuilder& m, int server_version, const TwsSimOrder& order) {
  m.add(order.outside_rth);
  m.add(false);                                                            // hidden
  m.add(0.0);                                                              // discretionary amount
  m.add(std::string_view());                                               // good after time
  m.add(std::string_view());                                               // shares allocation (deprecated)
  add_empty(m, 3);                                                         // FA group, method, percentage
  if (server_version < v::kFaProfileDesupport) m.add(std::string_view());  // FA profile
  if (server_version >= v::kModelsSupport) m.add(std::string_view());      // model code
  m.add(std::string_view());                                               // good till date
  m.add(std::string_view());                                               // rule 80A
  m.add(std::string_view());                                               // percent offset
  m.add(std::string_view());                                               // settling firm
  m.add(0);                                                                // short sale slot
  m.add(std::string_view());                                               // designated location
  m.add(-1);                                                               // exempt code
  m.add(0);                                                                // auction strategy
  add_empty(m, 3);            // starting price, stock ref price, delta
  add_empty(m, 2);            // stock range lower, upper
  m.add(std::string_view());  // display size
  m.add(false);               // block order
  m.add(false);               // sweep to fill
  m.add(false);               // all or none
  m.add(std::string_view());  // minimum quantity
  m.add(0);                   // OCA type
  m.add(false);               // e-trade only
  m.add(false);               // firm quote only
  m.add(std::string_view());  // NBBO price cap
  m.add(order.parent_id);
  m.add(0);                   // trigger method
  m.add(std::string_view());  // volatility
  m.add(0);                   // volatility type
  m.add(std::string_view());  // delta-neutral order type (none: no further delta-neutral fields)
  m.add(std::string_view());  // delta-neutral aux price
  m.add(0);                   // continuous update
  m.add(0);                   // reference price type
  m.add(std::string_view());  // trail stop price
  m.add(std::string_view());  // trailing percent
  m.add(std::string_view());  // basis points
  m.add(std::string_view());  // basis points type
  m.add(std::string_view());  // combo legs description
  m.add(0);                   // combo legs
  m.add(0);                   // order combo legs
  m.add(0);                   // smart combo routing params
  add_empty(m, 3);  // scale init level size, subs level size, price increment (none: no more scale fields)
  m.add(std::string_view());  // hedge type (none: no hedge param)
  m.add(false);               // opt out of smart routing
  m.add(std::string_view());  // clearing account
  m.add(std::string_view());  // clearing intent
  m.add(false);               // not held
  m.add(false);               // delta-neutral contract present
  m.add(std::string_view());  // algo strategy (none: no algo params)
  m.add(false);               // solicited
}

void add_order_state(MessageBuilder& m, int server_version, const TwsSimOrder& order) {
  m.add(false);  // what-if
  m.add(order.status);
  if (server_version >= v::kWhatIfExtFields) add_empty(m, 6);  // margins before and change
  add_empty(m, 3);                                             // margins after
  add_empty(m, 3);                                             // commission, minimum, maximum
  add_empty(m, 2);                                             // commission currency, warning text
}

void add_open_order_tail(MessageBuilder& m, int server_version) {
  m.add(false).add(false);  // randomize size, randomize price
  if (server_version >= v::kPeggedToBenchmark) {
    m.add(0);                   // conditions (none: no condition flags)
    m.add(std::string_view());  // adjusted order type
    add_empty(m, 6);  // trigger price, trail stop, limit offset, adjusted stop, stop limit, trailing amount
    m.add(0);         // adjustable trailing unit
  }
  if (server_version >= v::kSoftDollarTier) add_empty(m, 3);
  if (server_version >= v::kCashQuantity) m.add(std::string_view());
  if (server_version >= v::kAutoPriceForHedge) m.add(false);
  if (server_version >= v::kOrderContainer) m.add(false);  // OMS container
  if (server_version >= v::kDPegOrders) m.add(false);      // discretionary up to limit price
  if (server_version >= v::kPriceManagementAlgo) m.add(false);
  if (server_version >= v::kDuration) m.add(std::string_view());
  if (server_version >= v::kPostToAts) m.add(std::string_view());
  if (server_version >= v::kAutoCancelParent) m.add(false);
  if (server_version >= v::kPegBestPegMidOffsets) add_empty(m, 5);
  if (server_version >= v::kCustomerAccount) m.add(std::string_view());
  if (server_version >= v::kProfessionalCustomer) m.add(false);
  if (server_version >= v::kBondAccruedInterest) m.add(std::string_view());
  if (server_version >= v::kIncludeOvernight) m.add(false);
  if (server_version >= v::kCmeTaggingFieldsInOpenOrder)
    add_empty(m, 2);  // ext operator, manual order indicator
}

void add_stock_contract_fields(MessageBuilder& m, const TwsSimContract& contract, std::string_view exchange) {
  m.add(contract.con_id).add(contract.symbol).add(contract.sec_type);
  m.add(std::string_view());  // expiry
  m.add(0.0);                 // strike
  m.add(std::string_view());  // right
  m.add(contract.multiplier);
  m.add(exchange).add(contract.currency).add(contract.symbol).add(trading_class(contract));
}

}  // namespace

std::string server_version_answer(int server_version, std::string_view connection_time) {
  MessageBuilder builder;
  builder.add(server_version).add(connection_time);
  return builder.frame();
}

MessageBuilder managed_accounts(std::string_view comma_separated) {
  MessageBuilder m = versioned(tws::in::kManagedAccounts, 1);
  m.add(comma_separated);
  return m;
}

MessageBuilder next_valid_id(int order_id) {
  MessageBuilder m = versioned(tws::in::kNextValidId, 1);
  m.add(order_id);
  return m;
}

MessageBuilder current_time(long long seconds_since_epoch) {
  MessageBuilder m = versioned(tws::in::kCurrentTime, 1);
  m.add(static_cast<int64_t>(seconds_since_epoch));
  return m;
}

MessageBuilder error_message(int server_version, int id, int code, std::string_view text) {
  MessageBuilder m = versioned(tws::in::kErrorMessage, kErrorMessageVersion);
  m.add(id).add(code).add(text);
  if (server_version >= v::kAdvancedOrderReject) m.add(std::string_view());
  return m;
}

MessageBuilder position(const TwsSimPosition& position, const TwsSimContract& contract) {
  MessageBuilder m = versioned(tws::in::kPosition, kPositionMessageVersion);
  m.add(position.account);
  add_stock_contract_fields(m, contract, "");
  m.add(position.quantity).add(position.average_cost);
  return m;
}

MessageBuilder position_end() {
  return versioned(tws::in::kPositionEnd, 1);
}

MessageBuilder account_summary(int request_id, const TwsSimSummaryRow& row) {
  MessageBuilder m = versioned(tws::in::kAccountSummary, 1);
  m.add(request_id).add(row.account).add(row.tag).add(row.value).add(row.currency);
  return m;
}

MessageBuilder account_summary_end(int request_id) {
  MessageBuilder m = versioned(tws::in::kAccountSummaryEnd, 1);
  m.add(request_id);
  return m;
}

MessageBuilder open_order(int server_version, const TwsSimOrder& order, const TwsSimContract& contract) {
  MessageBuilder m = message(tws::in::kOpenOrder);
  if (server_version < v::kOrderContainer) m.add(kOpenOrderMessageVersion);
  m.add(order.order_id);
  add_open_order_contract(m, contract);
  m.add(order.action).add(order.quantity).add(order.order_type);
  m.add_max(order.limit_price).add_max(order.aux_price);
  m.add(order.tif);
  m.add(std::string_view());  // OCA group
  m.add(order.account);
  add_open_order_defaults(m);
  m.add(order.client_id).add(order.perm_id);
  add_open_order_flags(m, server_version, order);
  add_order_state(m, server_version, order);
  add_open_order_tail(m, server_version);
  return m;
}

MessageBuilder order_status(int server_version, const TwsSimOrder& order, double last_fill_price) {
  MessageBuilder m = message(tws::in::kOrderStatus);
  if (server_version < v::kMarketCapPrice) m.add(kOrderStatusMessageVersion);
  m.add(order.order_id).add(order.status).add(order.filled).add(order.quantity - order.filled);
  m.add(order.average_fill_price).add(order.perm_id);
  m.add(order.parent_id);
  m.add(last_fill_price).add(order.client_id);
  m.add(std::string_view());  // why held
  if (server_version >= v::kMarketCapPrice) m.add(0.0);
  return m;
}

MessageBuilder open_order_end() {
  return versioned(tws::in::kOpenOrderEnd, 1);
}

MessageBuilder execution_data(int server_version, int request_id, const TwsSimExecution& execution) {
  MessageBuilder m = message(tws::in::kExecutionData);
  if (server_version < v::kLastLiquidity) m.add(kExecutionDataMessageVersion);
  m.add(request_id).add(execution.order_id);
  add_stock_contract_fields(m, execution.contract, "ISLAND");
  m.add(execution.exec_id).add(execution.time).add(execution.account).add("ISLAND").add(execution.side);
  m.add(execution.shares).add(execution.price).add(execution.perm_id).add(execution.client_id);
  m.add(0);  // liquidation
  m.add(execution.cumulative_quantity).add(execution.average_price);
  m.add(std::string_view());  // order ref
  m.add(std::string_view());  // economic value rule
  m.add(std::string_view());  // economic value multiplier
  if (server_version >= v::kModelsSupport) m.add(std::string_view());
  if (server_version >= v::kLastLiquidity) m.add(2);  // liquidity removed
  if (server_version >= v::kPendingPriceRevision) m.add(false);
  return m;
}

MessageBuilder execution_data_end(int request_id) {
  MessageBuilder m = versioned(tws::in::kExecutionDataEnd, 1);
  m.add(request_id);
  return m;
}

MessageBuilder commission_report(const TwsSimExecution& execution) {
  MessageBuilder m = versioned(tws::in::kCommissionReport, 1);
  m.add(execution.exec_id).add(execution.commission).add(execution.contract.currency);
  if (execution.realized_pnl) {
    m.add(*execution.realized_pnl);
  } else {
    m.add(kUnsetDoubleText);
  }
  m.add(kUnsetDoubleText);    // yield
  m.add(std::string_view());  // yield redemption date
  return m;
}

MessageBuilder pnl(int server_version, int request_id, const TwsSimPnl& pnl) {
  MessageBuilder m = message(tws::in::kPnl);
  m.add(request_id).add(pnl.daily);
  if (server_version >= v::kUnrealizedPnl) m.add(pnl.unrealized);
  if (server_version >= v::kRealizedPnl) m.add(pnl.realized);
  return m;
}

MessageBuilder symbol_samples(int server_version, int request_id,
                              const std::vector<TwsSimContract>& contracts) {
  MessageBuilder m = message(tws::in::kSymbolSamples);
  m.add(request_id).add(static_cast<int>(contracts.size()));
  for (const auto& contract : contracts) {
    m.add(contract.con_id).add(contract.symbol).add(contract.sec_type);
    m.add(contract.primary_exchange).add(contract.currency);
    m.add(0);  // derivative security types
    if (server_version >= v::kBondIssuerId) m.add(contract.description).add(std::string_view());
  }
  return m;
}

MessageBuilder contract_data(int server_version, int request_id, const TwsSimContract& contract) {
  MessageBuilder m = message(tws::in::kContractData);
  if (server_version < v::kSizeRules) m.add(kContractDataMessageVersion);
  m.add(request_id).add(contract.symbol).add(contract.sec_type);
  m.add(std::string_view());  // expiry
  if (server_version >= v::kLastTradeDate) m.add(std::string_view());
  m.add(0.0);                 // strike
  m.add(std::string_view());  // right
  m.add("SMART").add(contract.currency).add(contract.symbol);
  m.add(trading_class(contract));  // market name
  m.add(trading_class(contract));
  m.add(contract.con_id).add(contract.min_tick);
  if (server_version >= v::kMdSizeMultiplier && server_version < v::kSizeRules) m.add(1);
  m.add(contract.multiplier);
  m.add("ACTIVETIM,ADJUST,ALERT,ALLOC,LMT,MKT,STP,STPLMT,TRAIL");  // order types
  m.add(fmt::format("SMART,{}", contract.primary_exchange));       // valid exchanges
  m.add(1);                                                        // price magnifier
  m.add(0);                                                        // underlying contract id
  m.add(contract.long_name).add(contract.primary_exchange);
  m.add(std::string_view());                              // contract month
  m.add("Technology").add("Computers").add("Computers");  // industry, category, subcategory
  m.add("US/Eastern")
      .add(contract.trading_hours)
      .add(contract.trading_hours);  // time zone, trading, liquid hours
  m.add(std::string_view());         // economic value rule
  m.add(std::string_view());         // economic value multiplier
  m.add(0);                          // security id list
  if (server_version >= v::kAggGroup) m.add(1);
  if (server_version >= v::kUnderlyingInfo) add_empty(m, 2);  // underlying symbol, security type
  if (server_version >= v::kMarketRules) m.add("26,26");
  if (server_version >= v::kRealExpirationDate) m.add(std::string_view());
  if (server_version >= v::kStockType) m.add("COMMON");
  if (server_version >= v::kFractionalSizeSupport && server_version < v::kSizeRules) m.add(1);
  if (server_version >= v::kSizeRules) m.add(1).add(1).add(100);  // minimum size, size increment, suggested
  if (server_version >= v::kFundDataFields && contract.sec_type == "FUND") add_empty(m, 17);
  if (server_version >= v::kIneligibilityReasons) m.add(0);
  return m;
}

MessageBuilder tick_price(int ticker_id, int tick_type, double price) {
  MessageBuilder m = versioned(tws::in::kTickPrice, kTickPriceMessageVersion);
  m.add(ticker_id).add(tick_type).add(price).add(kQuotedSize).add(kNoPriceAttributes);
  return m;
}

MessageBuilder market_data_type(int ticker_id, int type) {
  MessageBuilder m = versioned(tws::in::kMarketDataType, 1);
  m.add(ticker_id).add(type);
  return m;
}

MessageBuilder contract_data_end(int request_id) {
  MessageBuilder m = versioned(tws::in::kContractDataEnd, 1);
  m.add(request_id);
  return m;
}

}  // namespace talvex::sim::answers
