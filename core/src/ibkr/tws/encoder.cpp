#include "tws/encoder.h"

#include <cmath>

#include "tws/protocol.h"
#include "tws/wire.h"

namespace talvex::tws {

namespace {

constexpr std::string_view kEmpty;
constexpr std::optional<int> kUnsetInt;
constexpr std::optional<double> kUnsetNumber;

// The contract fields as placeOrder and reqContractDetails send them, from
// the symbol to the local symbol (primary exchange included).
void add_contract_core(MessageBuilder& message, const Contract& contract) {
  message.add(contract.con_id)
      .add(contract.symbol)
      .add(contract.sec_type)
      .add(contract.last_trade_date_or_contract_month)
      .add(contract.strike)
      .add(contract.right)
      .add(contract.multiplier)
      .add(contract.exchange)
      .add(contract.primary_exchange)
      .add(contract.currency)
      .add(contract.local_symbol)
      .add(contract.trading_class);
}

// Everything between the order's main fields and its misc options, at the
// defaults of a new order (no combo legs, no scale, no algo, no hedge).
void add_default_order_attributes(MessageBuilder& message) {
  message
      .add(kEmpty)   // shares allocation (deprecated)
      .add(0.0)      // discretionary amount
      .add(kEmpty)   // good after time
      .add(kEmpty)   // good till date
      .add(kEmpty)   // FA group
      .add(kEmpty)   // FA method
      .add(kEmpty)   // FA percentage
      .add(kEmpty);  // FA profile (deprecated)
}

void add_default_order_tail(MessageBuilder& message, int server_version) {
  message
      .add(0)                 // short sale slot
      .add(kEmpty)            // designated location
      .add(-1)                // exempt code
      .add(0)                 // OCA type
      .add(kEmpty)            // rule 80A
      .add(kEmpty)            // settling firm
      .add(false)             // all or none
      .add_max(kUnsetInt)     // min quantity
      .add_max(kUnsetNumber)  // percent offset
      .add(false)             // e-trade only
      .add(false)             // firm quote only
      .add_max(kUnsetNumber)  // NBBO price cap
      .add(0)                 // auction strategy
      .add_max(kUnsetNumber)  // starting price
      .add_max(kUnsetNumber)  // stock ref price
      .add_max(kUnsetNumber)  // delta
      .add_max(kUnsetNumber)  // stock range lower
      .add_max(kUnsetNumber)  // stock range upper
      .add(false)             // override percentage constraints
      .add_max(kUnsetNumber)  // volatility
      .add_max(kUnsetInt)     // volatility type
      .add(kEmpty)            // delta neutral order type
      .add_max(kUnsetNumber)  // delta neutral aux price
      .add(0)                 // continuous update
      .add_max(kUnsetInt)     // reference price type
      .add_max(kUnsetNumber)  // trail stop price
      .add_max(kUnsetNumber)  // trailing percent
      .add_max(kUnsetInt)     // scale init level size
      .add_max(kUnsetInt)     // scale subsequent level size
      .add_max(kUnsetNumber)  // scale price increment
      .add(kEmpty)            // scale table
      .add(kEmpty)            // active start time
      .add(kEmpty)            // active stop time
      .add(kEmpty)            // hedge type
      .add(false)             // opt out smart routing
      .add(kEmpty)            // clearing account
      .add(kEmpty)            // clearing intent
      .add(false)             // not held
      .add(false)             // no delta neutral contract
      .add(kEmpty)            // algo strategy
      .add(kEmpty)            // algo id
      .add(false)             // what-if
      .add(kEmpty)            // misc options
      .add(false)             // solicited
      .add(false)             // randomize size
      .add(false);            // randomize price
  if (server_version >= version::kPeggedToBenchmark) {
    message
        .add(0)                 // conditions
        .add(kEmpty)            // adjusted order type
        .add_max(kUnsetNumber)  // trigger price
        .add_max(kUnsetNumber)  // limit price offset
        .add_max(kUnsetNumber)  // adjusted stop price
        .add_max(kUnsetNumber)  // adjusted stop limit price
        .add_max(kUnsetNumber)  // adjusted trailing amount
        .add(0);                // adjustable trailing unit
  }
  if (server_version >= version::kExtOperator) message.add(kEmpty);
  if (server_version >= version::kSoftDollarTier) message.add(kEmpty).add(kEmpty);  // name, value
  if (server_version >= version::kCashQuantity) message.add_max(kUnsetNumber);
  if (server_version >= version::kDecisionMaker) message.add(kEmpty).add(kEmpty);
  if (server_version >= version::kMifidExecution) message.add(kEmpty).add(kEmpty);
  if (server_version >= version::kAutoPriceForHedge) message.add(true);  // don't use auto price for hedge
  if (server_version >= version::kOrderContainer) message.add(false);    // OMS container
  if (server_version >= version::kDPegOrders) message.add(false);        // discretionary up to limit price
  if (server_version >= version::kPriceManagementAlgo) message.add(kEmpty);  // use price mgmt algo: unset
  if (server_version >= version::kDuration) message.add_max(kUnsetInt);
  if (server_version >= version::kPostToAts) message.add_max(kUnsetInt);
  if (server_version >= version::kAutoCancelParent) message.add(false);
  if (server_version >= version::kAdvancedOrderReject) message.add(kEmpty);  // advanced error override
  if (server_version >= version::kManualOrderTime) message.add(kEmpty);
  // From the peg-best/peg-mid version on, nothing more is sent for an order
  // that is neither pegged nor routed to IBKRATS.
}

std::string versioned(int message_id, int message_version) {
  MessageBuilder message;
  message.add(message_id).add(message_version);
  return message.payload();
}

}  // namespace

std::string encode_start_api(int client_id) {
  MessageBuilder message;
  message.add(out::kStartApi).add(2).add(client_id).add(kEmpty);  // no optional capabilities
  return message.payload();
}

std::string encode_request_ids() {
  MessageBuilder message;
  message.add(out::kRequestIds).add(1).add(1);  // one id
  return message.payload();
}

std::string encode_request_managed_accounts() {
  return versioned(out::kRequestManagedAccounts, 1);
}

std::string encode_request_all_open_orders() {
  return versioned(out::kRequestAllOpenOrders, 1);
}

std::string encode_request_positions() {
  return versioned(out::kRequestPositions, 1);
}

std::string encode_cancel_positions() {
  return versioned(out::kCancelPositions, 1);
}

std::string encode_request_account_summary(int request_id, std::string_view group, std::string_view tags) {
  MessageBuilder message;
  message.add(out::kRequestAccountSummary).add(1).add(request_id).add(group).add(tags);
  return message.payload();
}

std::string encode_cancel_account_summary(int request_id) {
  MessageBuilder message;
  message.add(out::kCancelAccountSummary).add(1).add(request_id);
  return message.payload();
}

std::string encode_request_pnl(int request_id, std::string_view account, std::string_view model_code) {
  MessageBuilder message;
  message.add(out::kRequestPnl).add(request_id).add(account).add(model_code);
  return message.payload();
}

std::string encode_cancel_pnl(int request_id) {
  MessageBuilder message;
  message.add(out::kCancelPnl).add(request_id);
  return message.payload();
}

std::string encode_request_matching_symbols(int request_id, std::string_view pattern) {
  MessageBuilder message;
  message.add(out::kRequestMatchingSymbols).add(request_id).add(pattern);
  return message.payload();
}

std::string encode_request_contract_details(int request_id, const Contract& contract, int server_version) {
  MessageBuilder message;
  message.add(out::kRequestContractData).add(8).add(request_id);
  add_contract_core(message, contract);
  message
      .add(false)                                                     // include expired
      .add(kEmpty)                                                    // security id type
      .add(kEmpty);                                                   // security id
  if (server_version >= version::kBondIssuerId) message.add(kEmpty);  // issuer id
  return message.payload();
}

std::string encode_place_order(int order_id, const Contract& contract, const OrderRequest& order,
                               int server_version) {
  MessageBuilder message;
  message.add(out::kPlaceOrder);
  if (server_version < version::kOrderContainer) message.add(45);  // message version
  message.add(order_id);
  add_contract_core(message, contract);
  message
      .add(kEmpty)  // security id type
      .add(kEmpty)  // security id
      .add(order.action);
  if (server_version >= version::kFractionalPositions) {
    message.add(order.total_quantity);
  } else {
    message.add(static_cast<int64_t>(std::llround(order.total_quantity)));
  }
  message.add(order.order_type)
      .add_max(order.limit_price)
      .add_max(order.aux_price)
      .add(order.tif)
      .add(kEmpty)  // OCA group
      .add(order.account)
      .add(kEmpty)  // open/close
      .add(0)       // origin: customer
      .add(kEmpty)  // order ref
      .add(order.transmit)
      .add(order.parent_id)
      .add(false)  // block order
      .add(false)  // sweep to fill
      .add(0)      // display size
      .add(0)      // trigger method
      .add(order.outside_rth)
      .add(false);  // hidden
  add_default_order_attributes(message);
  if (server_version >= version::kModelsSupport) message.add(kEmpty);  // model code
  add_default_order_tail(message, server_version);
  return message.payload();
}

std::string encode_cancel_order(int order_id, std::string_view manual_cancel_time, int server_version) {
  MessageBuilder message;
  message.add(out::kCancelOrder).add(1).add(order_id);
  if (server_version >= version::kManualOrderTime) message.add(manual_cancel_time);
  return message.payload();
}

std::string encode_request_market_data(int ticker_id, const Contract& contract, int server_version) {
  MessageBuilder message;
  message.add(out::kRequestMarketData).add(11).add(ticker_id);
  add_contract_core(message, contract);
  message
      .add(false)   // no delta-neutral contract
      .add(kEmpty)  // generic tick list
      .add(false);  // snapshot

  if (server_version >= version::kSmartComponents) message.add(false);  // regulatory snapshot
  message.add(kEmpty);                                                  // market data options
  return message.payload();
}

std::string encode_cancel_market_data(int ticker_id) {
  MessageBuilder message;
  message.add(out::kCancelMarketData).add(1).add(ticker_id);
  return message.payload();
}

std::string encode_request_market_data_type(int type) {
  MessageBuilder message;
  message.add(out::kRequestMarketDataType).add(1).add(type);
  return message.payload();
}

}  // namespace talvex::tws
