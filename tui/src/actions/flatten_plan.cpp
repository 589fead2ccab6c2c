/*
 * Works out the requests of a flatten or cancel all from a scene, without sending anything or
 * keeping state. Working orders are first sorted into entries and their children, which decides
 * how many cancels are needed and in what order. For a flatten, each open position then becomes a
 * closing order, or is listed as unpriced.
 */
#include "actions/flatten_plan.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <map>
#include <set>

namespace talvex {
namespace {

bool is_open(const Position& position) {
  return position.quantity.value_or(0.0) != 0.0;
}

// The closing order for `position`, or none when a limit is needed and the
// quote has no price on the side it would trade against.
std::optional<OrderRequest> closing_order(const FlattenScene& scene, const std::string& symbol,
                                          double held) {
  OrderRequest order;
  order.symbol = symbol;
  order.side = held > 0 ? Side::Sell : Side::Buy;
  order.quantity = std::abs(held);
  order.tif = TimeInForce::Day;
  if (scene.regular_hours) {
    order.type = OrderType::Market;
    return order;
  }
  const PriceQuote* quote = nullptr;
  if (scene.quotes) {
    if (auto found = scene.quotes->find(symbol); found != scene.quotes->end()) quote = &found->second;
  }
  // The limit sits 0.05 past the quote: a long position with a bid of 20.00 sells at 19.95, a
  // short one with an ask of 20.10 buys at 20.15. A bid of 0.03 would give a negative price, so
  // selling is floored at 0.01.
  const auto through = kFlattenTick * kFlattenTicksThrough;
  std::optional<double> price;
  if (quote && order.side == Side::Sell && quote->bid) price = std::max(*quote->bid - through, kFlattenTick);
  if (quote && order.side == Side::Buy && quote->ask) price = *quote->ask + through;
  if (!price) return std::nullopt;
  order.type = OrderType::Limit;
  order.price = *price;
  order.outside_regular_hours = true;
  return order;
}

}  // namespace

size_t FlattenPlan::orders() const {
  size_t count = cancels.size();
  for (const auto& cancel : cancels) count += cancel.children_going_along;
  return count;
}

FlattenPlan plan_flatten(const FlattenScene& scene) {
  FlattenPlan plan;
  std::vector<const Order*> ours;
  for (const Order* order : scene.orders) {
    if (is_final(*order) || !order_key(*order)) continue;
    // An unset may_cancel lets every order through. Finished orders were skipped above, so the
    // count holds working orders alone.
    if (scene.may_cancel && !scene.may_cancel(*order)) {
      ++plan.left_to_other_clients;
      continue;
    }
    ours.push_back(order);
  }
  // A child names its entry by the entry's order id; a key may be the
  // chain id instead.
  std::set<std::string, std::less<>> ids;
  // All ids are gathered before any order is sorted, since a child may come before its entry in
  // the list. A child whose entry is not among these orders is treated as an entry and gets its
  // own cancel.
  for (const Order* order : ours) {
    if (order->orderId) ids.insert(std::string(*order->orderId));
    ids.insert(*order_key(*order));
  }
  std::vector<const Order*> children;
  std::map<std::string, size_t, std::less<>> entry_cancel;  // an entry's ids → its cancel
  std::vector<FlattenCancel> entries;
  for (const Order* order : ours) {
    if (const auto parent = parent_order_id(*order); parent && ids.contains(*parent)) {
      children.push_back(order);
      continue;
    }
    const std::string key = *order_key(*order);
    if (order->orderId) entry_cancel.emplace(std::string(*order->orderId), entries.size());
    entry_cancel.emplace(key, entries.size());
    entries.push_back({key, 0});
  }
  for (const Order* child : children) {
    const auto entry = entry_cancel.find(*parent_order_id(*child));
    // For entry 7 with children 8 and 9, IBKR gets one cancel (7, taking 2 along), DXtrade gets
    // three (8, 9, then 7); orders() is 3 either way.
    if (scene.broker == BrokerType::Ibkr && entry != entry_cancel.end()) {
      ++entries[entry->second].children_going_along;
    } else {
      plan.cancels.push_back({*order_key(*child), 0});
    }
  }
  plan.cancels.insert(plan.cancels.end(), entries.begin(), entries.end());

  if (scene.kind == FlattenKind::CancelAll) return plan;
  for (const Position& position : scene.positions) {
    // A missing quantity counts as zero and is skipped here, which is what makes dereferencing it
    // below valid.
    if (!is_open(position)) continue;
    const std::string symbol = position.symbol.value_or("");
    if (symbol.empty()) continue;
    if (auto order = closing_order(scene, symbol, *position.quantity)) {
      plan.closes.push_back(std::move(*order));
    } else {
      plan.unpriced.push_back(symbol);
    }
  }
  return plan;
}

}  // namespace talvex
