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
// the open order's order state and the amounts stay absent. Its key
// (orderId and orderChainId) is the permanent id TWS gives every order:
// order ids repeat across API clients and after TWS's id sequence is reset,
// and orders entered in TWS itself have order id 0. An order without a
// permanent id yet keeps its order id as key. The TWS order id stays
// visible as orderCode. A protective order (parent id set) links to its
// entry as "PARENT": `parent_key` is the entry's key when known, else the
// entry's order id stands in.
Order order_from_ibkr(const tws::OpenOrder& open_order, const tws::OrderStatus* status,
                      const std::optional<std::string>& parent_key = std::nullopt);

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
