// The handle's order actions and instrument lookup.

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "ibkr_types.h"
#include "session.h"
#include "tick_rounding.h"

namespace talvex::ibkr {

namespace {

// A 32-bit signed decimal: an optional sign, then digits only.
std::optional<int32_t> parse_order_id(std::string_view text) {
  auto digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  if (text.front() == '+') text.remove_prefix(1);
  int32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool is_cancellation(const tws::InMessage& item) {
  auto* status = std::get_if<tws::OrderStatus>(&item);
  return status && (status->status == "Cancelled" || status->status == "ApiCancelled");
}

}  // namespace

Result<std::string> IbkrHandle::place_order(std::string_view symbol, std::string_view side, double quantity,
                                            std::string_view order_type, std::optional<double> price,
                                            std::string_view tif, std::optional<std::string_view>,
                                            std::optional<std::string_view>) const {
  tws::OrderRequest order;
  if (order_type == "MARKET") {
    order.order_type = "MKT";
  } else if (order_type == "LIMIT") {
    if (!price) return fail(Error::config("Limit price required for LIMIT orders"));
    order.order_type = "LMT";
    order.limit_price = price;
  } else {
    return fail(Error::config(fmt::format("Unsupported order type: {}", order_type)));
  }
  order.action = side == "BUY" ? "BUY" : "SELL";
  order.total_quantity = quantity;
  order.tif = tif == "GTC" || tif == "IOC" ? std::string(tif) : "DAY";
  order.account = account_id();

  auto client = this->client();
  if (!client) return std::unexpected(client.error());
  // Off the contract's price grid TWS rejects the order (error 110).
  if (order.limit_price) {
    if (auto tick = min_ticks_.get(**client, symbol, timing_.min_tick_wait)) {
      order.limit_price = round_to_tick(*order.limit_price, *tick);
    }
  }
  int order_id = (*client)->next_order_id();
  if (auto placed = (*client)->place_order(order_id, tws::stock_contract(std::string(symbol)), order);
      !placed) {
    return fail(Error::config(fmt::format("Failed to place order: {}", placed.error().message)));
  }
  if (order.limit_price) return fmt::format("Order {} submitted at {}", order_id, *order.limit_price);
  return fmt::format("Order {} submitted", order_id);
}

Result<std::string> IbkrHandle::cancel_order(std::string_view, std::string_view order_id) const {
  auto id = parse_order_id(order_id);
  if (!id) return fail(Error::config(fmt::format("Invalid order ID: {}", order_id)));
  auto client = this->client();
  if (!client) return std::unexpected(client.error());
  auto answer = (*client)->cancel_order(*id, "");
  if (!answer) return fail(Error::config(fmt::format("Failed to cancel order: {}", answer.error().message)));
  // Wait for the confirmation, but never longer than the bound: the outcome
  // reaches the terminal through the order stream in any case.
  auto deadline = std::chrono::steady_clock::now() + timing_.cancel_confirmation;
  while (true) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    auto item = answer->next_for(left);
    if (!item || is_cancellation(*item)) break;
  }
  return fmt::format("Order {} cancelled", *id);
}

Result<std::vector<SymbolSuggest>> IbkrHandle::search_symbol(std::string_view query) const {
  auto client = this->client();
  if (!client) return std::unexpected(client.error());
  auto descriptions = (*client)->matching_symbols(query);
  if (!descriptions) {
    return fail(Error::config(fmt::format("Symbol search failed: {}", descriptions.error().message)));
  }
  std::vector<SymbolSuggest> suggestions;
  for (const auto& description : *descriptions) suggestions.push_back(suggestion_from_ibkr(description));
  return suggestions;
}

Result<Instrument> IbkrHandle::get_instrument_info(std::string_view symbol) const {
  auto client = this->client();
  if (!client) return std::unexpected(client.error());
  auto details = (*client)->contract_details(tws::stock_contract(std::string(symbol)));
  if (!details)
    return fail(Error::config(fmt::format("Contract details failed: {}", details.error().message)));
  if (details->empty()) return fail(Error::config(fmt::format("No contract found for {}", symbol)));
  return instrument_from_ibkr(details->front());
}

}  // namespace talvex::ibkr
