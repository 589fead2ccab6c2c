#pragma once
// Turning TWS answers into the broker-neutral records.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "talvex/types.h"
#include "tws/messages.h"

namespace talvex::ibkr {

// An account of the login; paper accounts are the ones whose code starts
// with "DU".
Account account_from_ibkr(std::string_view code);

// The order as the terminal shows it. With a status, the status text,
// amounts and average price come from it; without, the status comes from
// the open order's order state and the amounts stay absent.
Order order_from_ibkr(const tws::OpenOrder& open_order, const tws::OrderStatus* status);

// TWS gives order id 0 to the orders entered by hand in TWS and, through the
// all-open-orders request, to those of other clients; only their permanent
// id tells them apart. Such an order's key is its permanent id behind a
// prefix that no order id of this terminal has ("perm:4001"), so that
// cancel_order can tell it was not placed here.
std::string outside_order_key(int64_t perm_id);
// The permanent id in a key made by outside_order_key; nothing for any
// other key.
std::optional<int64_t> outside_order_perm_id(std::string_view key);

// Which order a TWS message concerns: its order id, and for the orders with
// id 0 also its permanent id.
using TwsOrderKey = std::pair<int, int64_t>;
TwsOrderKey tws_order_key(int order_id, int64_t perm_id);

// "Submitted" → "WORKING" and so on; unknown texts in upper case.
std::string normalize_order_status(std::string_view status);

// "LMT" → "LIMIT", "STP LMT" → "STOP_LIMIT"; unknown codes unchanged.
std::string order_type_name(std::string_view code);
// "BUY" for the buy action, "SELL" for every other one.
std::string side_name(std::string_view action);
// "GTC", "IOC", "GTD"; "DAY" for every other time in force.
std::string time_in_force_name(std::string_view tif);
// "STK" → "Stock" and so on; unknown codes as Other("CODE").
std::string security_type_name(std::string_view code);

// The account summary tags requested, joined with commas.
std::string_view account_summary_tags();
// The figures from the summary values collected per tag; absent when no
// value was collected.
std::optional<AccountMetrics> metrics_from_summary(const std::map<std::string, double, std::less<>>& values);

// Suggestion and instrument records of the lookup operations.
SymbolSuggest suggestion_from_ibkr(const tws::ContractDescription& description);
Instrument instrument_from_ibkr(const tws::ContractDetails& details);

}  // namespace talvex::ibkr
