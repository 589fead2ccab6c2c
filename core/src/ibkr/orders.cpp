// The handle's order actions and instrument lookup.

#include <algorithm>

#include <fmt/format.h>

#include "ibkr_types.h"
#include "protected_entry.h"
#include "session.h"
#include "tick_rounding.h"
#include "tws_failure.h"

namespace talvex::ibkr {

namespace {

// TWS's refusals of a cancel: no such order (10147), not cancellable in its
// state (10148), not in a cancellable state (161).
constexpr int kCancelRefusals[] = {10147, 10148, 161};

bool is_cancellation(const tws::InMessage& item) {
  auto* status = std::get_if<tws::OrderStatus>(&item);
  return status && (status->status == "Cancelled" || status->status == "ApiCancelled");
}

}  // namespace

// TWS's words for the order's type and side; market and limit orders only.
// A protected entry goes out as one group (protected_entry.h); the answer
// names the entry.
Result<std::string> IbkrHandle::place_order(const OrderRequest& request) const {
  tws::OrderRequest order;
  switch (request.type) {
    case OrderType::Market:
      order.order_type = "MKT";
      break;
    case OrderType::Limit:
      if (!request.price) return fail(Error::config("Limit price required for LIMIT orders"));
      order.order_type = "LMT";
      order.limit_price = request.price;
      break;
    case OrderType::Stop:
    case OrderType::StopLimit:
      return fail(Error::config(fmt::format("Unsupported order type: {}", order_type_text(request.type))));
  }
  order.action = side_text(request.side);
  order.total_quantity = request.quantity;
  order.tif = tif_text(request.tif);
  order.account = account_id();
  order.outside_rth = request.outside_regular_hours;

  auto client = this->client();
  if (!client) return std::unexpected(client.error());
  // Off the contract's price grid TWS rejects the order (error 110).
  const Protection protection = request.protection.value_or(Protection{});
  const int group_size = protected_entry_size(protection);
  std::optional<double> tick;
  if (order.limit_price || group_size > 1)
    tick = min_ticks_.get(**client, request.symbol, timing_.min_tick_wait);
  if (order.limit_price && tick) order.limit_price = round_to_tick(*order.limit_price, *tick);

  const auto contract = tws::stock_contract(request.symbol);
  auto write = [&](int order_id, const tws::OrderRequest& each) {
    return (*client)->place_order(order_id, contract, each);
  };
  const int entry_id = (*client)->next_order_ids(group_size);
  const auto group = protected_entry_orders(order, entry_id, protection, tick);
  if (auto placed = send_order_group(group, entry_id, write, untransmitted_entries()); !placed) {
    return fail(tws_failure("Failed to place order", placed.error()));
  }
  if (order.limit_price) return fmt::format("Order {} submitted at {}", entry_id, *order.limit_price);
  return fmt::format("Order {} submitted", entry_id);
}

Result<std::string> IbkrHandle::cancel_order(std::string_view, std::string_view key) const {
  auto client = this->client();
  if (!client) return std::unexpected(client.error());
  auto order_id = known_orders_.cancel_target(key, (*client)->client_id());
  if (!order_id) return std::unexpected(order_id.error());
  auto answer = (*client)->cancel_order(*order_id, "");
  if (!answer) return fail(tws_failure("Failed to cancel order", answer.error()));
  // Wait for the confirmation or a refusal, but never longer than the
  // bound: the outcome reaches the terminal through the order stream in any
  // case, a refusal only here.
  auto deadline = std::chrono::steady_clock::now() + timing_.cancel_confirmation;
  while (true) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    auto item = answer->next_for(left);
    if (!item || is_cancellation(*item)) break;
    if (auto* notice = std::get_if<tws::Notice>(&*item);
        notice && std::ranges::find(kCancelRefusals, notice->code) != std::end(kCancelRefusals)) {
      return fail(Error::refused(fmt::format("TWS error {}: {}", notice->code, notice->message)));
    }
  }
  return fmt::format("Order {} cancelled", key);
}

bool IbkrHandle::may_cancel(const Order& order) const {
  auto client = this->client();
  // Without a link every cancel fails alike, and says so when tried.
  if (!client) return true;
  const auto key = order_key(order);
  return key && known_orders_.cancel_target(*key, (*client)->client_id()).has_value();
}

Result<std::vector<SymbolSuggest>> IbkrHandle::search_symbol(std::string_view query) const {
  auto client = this->client();
  if (!client) return std::unexpected(client.error());
  auto descriptions = (*client)->matching_symbols(query);
  if (!descriptions) {
    return fail(tws_failure("Symbol search failed", descriptions.error()));
  }
  std::vector<SymbolSuggest> suggestions;
  for (const auto& description : *descriptions) suggestions.push_back(suggestion_from_ibkr(description));
  return suggestions;
}

Result<Instrument> IbkrHandle::get_instrument_info(std::string_view symbol) const {
  auto client = this->client();
  if (!client) return std::unexpected(client.error());
  auto details = (*client)->contract_details(tws::stock_contract(std::string(symbol)));
  if (!details) return fail(tws_failure("Contract details failed", details.error()));
  if (details->empty()) return fail(Error::broker_rejected(fmt::format("No contract found for {}", symbol)));
  return instrument_from_ibkr(details->front());
}

}  // namespace talvex::ibkr
