/*
 * Turns TWS messages and codes into the broker-neutral records and texts. Constant tables pair TWS
 * codes with the neutral words; most naming functions search one of them, and each has its own
 * answer for a code that isn't listed. The record builders call the naming functions and set
 * several optional fields only when TWS gave a usable value. Nothing is kept between calls except
 * one joined tag text, so the caller finds an order's status and its parent's key and passes both
 * in.
 */
#include "ibkr_types.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "tws/wire.h"

namespace talvex::ibkr {

namespace {

using Mapping = std::pair<std::string_view, std::string_view>;

// Several TWS statuses share one neutral word, so the mapping can't be turned round: three of them
// become "PENDING".
constexpr std::array kOrderStatuses = {
    Mapping{"ApiPending", "PENDING"},     Mapping{"PendingSubmit", "PENDING"},
    Mapping{"PreSubmitted", "PENDING"},   Mapping{"Submitted", "WORKING"},
    Mapping{"Filled", "FILLED"},          Mapping{"Cancelled", "CANCELLED"},
    Mapping{"ApiCancelled", "CANCELLED"}, Mapping{"Inactive", "REJECTED"},
};

constexpr std::array kOrderTypes = {
    Mapping{"MKT", "MARKET"},
    Mapping{"LMT", "LIMIT"},
    Mapping{"STP", "STOP"},
    Mapping{"STP LMT", "STOP_LIMIT"},
};

// Each code maps to itself: the table lists the codes kept as they are, and time_in_force_name
// turns the rest into "DAY".
constexpr std::array kTimesInForce = {
    Mapping{"GTC", "GTC"},
    Mapping{"IOC", "IOC"},
    Mapping{"GTD", "GTD"},
};

constexpr std::array kSecurityTypes = {
    Mapping{"STK", "Stock"},       Mapping{"OPT", "Option"},        Mapping{"FUT", "Future"},
    Mapping{"IND", "Index"},       Mapping{"FOP", "FuturesOption"}, Mapping{"CASH", "ForexPair"},
    Mapping{"BAG", "Spread"},      Mapping{"WAR", "Warrant"},       Mapping{"BOND", "Bond"},
    Mapping{"CMDTY", "Commodity"}, Mapping{"NEWS", "News"},         Mapping{"FUND", "MutualFund"},
    Mapping{"CRYPTO", "Crypto"},   Mapping{"CFD", "CFD"},
};

// The size is written out, so it must change with the list: a size too large leaves empty entries,
// which the join would turn into trailing commas. The profit and loss values that
// metrics_from_summary reads have no tag of their own here; they belong to the ledger values that
// "$LEDGER:ALL" asks for.
constexpr std::array<std::string_view, 30> kSummaryTags = {
    "AccountType",
    "NetLiquidation",
    "TotalCashValue",
    "SettledCash",
    "AccruedCash",
    "BuyingPower",
    "EquityWithLoanValue",
    "PreviousEquityWithLoanValue",
    "GrossPositionValue",
    "RegTEquity",
    "RegTMargin",
    "SMA",
    "InitMarginReq",
    "MaintMarginReq",
    "AvailableFunds",
    "ExcessLiquidity",
    "Cushion",
    "FullInitMarginReq",
    "FullMaintMarginReq",
    "FullAvailableFunds",
    "FullExcessLiquidity",
    "LookAheadNextChange",
    "LookAheadInitMarginReq",
    "LookAheadMaintMarginReq",
    "LookAheadAvailableFunds",
    "LookAheadExcessLiquidity",
    "HighestSeverity",
    "DayTradesRemaining",
    "Leverage",
    "$LEDGER:ALL",
};

// Compares the whole key, case included, so "STP LMT" never stops at the "STP" entry. The view
// returned points at a string literal and stays valid for the whole run.
template <size_t N>
std::optional<std::string_view> look_up(const std::array<Mapping, N>& table, std::string_view key) {
  for (const auto& [from, to] : table) {
    if (from == key) return to;
  }
  return std::nullopt;
}

std::string to_upper(std::string_view text) {
  std::string upper(text);
  // The lambda takes an unsigned char because std::toupper is undefined for negative values, which
  // a plain char can hold for non-ASCII bytes.
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return upper;
}

}  // namespace

Account account_from_ibkr(std::string_view code) {
  Account account;
  account.id = std::string(code);
  account.account_code = std::string(code);
  account.currency = "USD";
  account.paper_money = code.starts_with("DU");
  return account;
}

std::string normalize_order_status(std::string_view status) {
  if (auto mapped = look_up(kOrderStatuses, status)) return std::string(*mapped);
  // A status without an entry stays recognisable: "PendingCancel" becomes "PENDINGCANCEL".
  return to_upper(status);
}

std::string order_type_name(std::string_view code) {
  // On a miss value_or yields a view of the caller's own text, so it is copied into a string
  // before returning.
  return std::string(look_up(kOrderTypes, code).value_or(code));
}

std::string side_name(std::string_view action) {
  return action == "BUY" ? "BUY" : "SELL";
}

std::string time_in_force_name(std::string_view tif) {
  return std::string(look_up(kTimesInForce, tif).value_or("DAY"));
}

std::string security_type_name(std::string_view code) {
  if (auto mapped = look_up(kSecurityTypes, code)) return std::string(*mapped);
  return fmt::format("Other(\"{}\")", code);
}

Order order_from_ibkr(const tws::OpenOrder& open_order, const tws::OrderStatus* status,
                      const std::optional<std::string>& parent_key) {
  Order order;
  // With permanent id 900123 and order id 17 the key is "900123" and orderCode "17"; while the
  // permanent id is still 0 the key is "17" too. KnownOrders::cancel_target reads the same key
  // back, so the two must agree on its form.
  auto id = open_order.perm_id != 0 ? fmt::format("{}", open_order.perm_id)
                                    : fmt::format("{}", open_order.order_id);
  order.account = open_order.account;
  order.orderId = id;
  order.orderChainId = id;
  order.orderCode = fmt::format("{}", open_order.order_id);
  order.instrument = open_order.contract.symbol;
  order.type = order_type_name(open_order.order_type);
  order.side = side_name(open_order.action);
  order.tif = time_in_force_name(open_order.tif);
  order.timeInForce = order.tif;
  order.quantity = open_order.total_quantity;
  order.limitPrice = open_order.limit_price;
  if (status) {
    order.status = normalize_order_status(status->status);
    // An average of 0 means nothing has filled yet, so the field is left unset rather than shown
    // as a price. The filled quantity below is copied even when it is 0.
    if (status->average_fill_price > 0) order.averagePrice = status->average_fill_price;
    order.filledQuantity = status->filled;
    order.remainingQuantity = status->remaining;
  } else {
    order.status = normalize_order_status(open_order.status);
  }
  // Parent id 0 marks an order without an entry; its links stay unset.
  if (open_order.parent_id != 0) {
    OrderLink link;
    link.linkType = "PARENT";
    link.linkedOrder = parent_key.value_or(fmt::format("{}", open_order.parent_id));
    order.links = std::vector<OrderLink>{std::move(link)};
  }
  return order;
}

std::string_view account_summary_tags() {
  // Joined once, on the first call; initialisation of a local static is thread-safe. The string
  // lives until the program ends, which keeps the returned view valid.
  static const std::string joined = fmt::format("{}", fmt::join(kSummaryTags, ","));
  return joined;
}

std::optional<AccountMetrics> metrics_from_summary(const std::map<std::string, double, std::less<>>& values) {
  if (values.empty()) return std::nullopt;
  // A tag TWS didn't send gives an absent figure, not 0, so a missing margin can't pass for a zero
  // one. The map's std::less<> lets find take the view without building a string.
  auto tag = [&](std::string_view name) -> std::optional<double> {
    auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
  AccountMetrics metrics;
  metrics.availableFunds = tag("AvailableFunds");
  metrics.openPl = tag("UnrealizedPnL");
  metrics.equity = tag("EquityWithLoanValue");
  metrics.initialMargin = tag("InitMarginReq");
  metrics.maintenanceMargin = tag("MaintMarginReq");
  metrics.netLiquidation = tag("NetLiquidation");
  metrics.cashWithoutLoan = tag("TotalCashValue");
  metrics.stockBuyingPower = tag("BuyingPower");
  metrics.dayClosedPl = tag("RealizedPnL");
  return metrics;
}

SymbolSuggest suggestion_from_ibkr(const tws::ContractDescription& description) {
  SymbolSuggest suggestion;
  suggestion.id = fmt::format("{}", description.contract.con_id);
  suggestion.name = description.contract.symbol;
  if (!description.description.empty()) suggestion.description = description.description;
  suggestion.type = security_type_name(description.contract.sec_type);
  const auto& contract = description.contract;
  // The primary exchange names the listing and is preferred; the contract's exchange may be just a
  // routing destination such as "SMART". With both empty the field stays unset.
  const std::string& exchange = contract.primary_exchange.empty() ? contract.exchange : contract.primary_exchange;
  if (!exchange.empty()) suggestion.exchange = exchange;
  return suggestion;
}

Instrument instrument_from_ibkr(const tws::ContractDetails& details) {
  const auto& contract = details.contract;
  Instrument instrument;
  instrument.id = fmt::format("{}", contract.con_id);
  instrument.symbol = contract.symbol;
  // The details message carries no contract description, so the long name
  // describes the instrument.
  instrument.description = details.long_name;
  instrument.type = security_type_name(contract.sec_type);
  instrument.currency = contract.currency;
  // A zero or negative tick is no usable increment and leaves the field absent.
  if (details.min_tick > 0) instrument.priceIncrement = details.min_tick;
  if (!contract.multiplier.empty()) instrument.multiplier = tws::parse_double(contract.multiplier);
  // TWS sends the sessions as one text of ';'-separated entries.
  std::vector<std::string_view> sessions;
  // The entries collected below are views into details.trading_hours, so they must be joined
  // before that text goes away.
  std::string_view hours = details.trading_hours;
  while (!hours.empty()) {
    auto semicolon = hours.find(';');
    auto entry = hours.substr(0, semicolon);
    if (!entry.empty()) sessions.push_back(entry);
    // The last entry has no ';' after it. Without this break, npos + 1 would wrap to 0,
    // remove_prefix would take nothing off and the loop would never end.
    if (semicolon == std::string_view::npos) break;
    hours.remove_prefix(semicolon + 1);
  }
  // Empty entries were skipped, so "A;;B;" comes out as "A; B", and a text of semicolons alone
  // leaves the field unset.
  if (!sessions.empty()) instrument.tradingHours = fmt::format("{}", fmt::join(sessions, "; "));
  return instrument;
}

}  // namespace talvex::ibkr
