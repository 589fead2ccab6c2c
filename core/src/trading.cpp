/*
 * Builds day limit orders and derives facts from broker order records, whose fields may each be
 * absent. Absence gives an empty result or false, never an error.
 */
#include "talvex/trading.h"

#include <utility>

namespace talvex {

OrderRequest limit_day_order(std::string symbol, Side side, double quantity, double price) {
  OrderRequest order;
  order.symbol = std::move(symbol);
  order.side = side;
  order.quantity = quantity;
  order.type = OrderType::Limit;
  order.price = price;
  order.tif = TimeInForce::Day;
  return order;
}

bool is_final(const Order& order) {
  const auto status = order.status.typed();
  return status && is_final(*status);
}

std::optional<PositionEffect> order_position_effect(const Order& order) {
  // Only the first leg is consulted, so later legs with another effect go unnoticed.
  if (!order.legs || order.legs->empty()) return std::nullopt;
  return order.legs->front().positionEffect.typed();
}

std::optional<std::string> parent_order_id(const Order& order) {
  if (!order.links) return std::nullopt;
  for (const auto& link : *order.links) {
    // A PARENT link without an order id is passed over, so a later one can still supply it.
    if (link.linkType == std::string_view("PARENT") && link.linkedOrder) return link.linkedOrder;
  }
  return std::nullopt;
}

std::optional<std::string> order_key(const Order& order) {
  return order.orderChainId ? order.orderChainId : order.orderId;
}

std::string_view order_time_key(const Order& order) {
  // The result is a view, not a copy, so use it only while the order is alive and unchanged.
  if (order.transactionTime) return *order.transactionTime;
  if (order.issueTime) return *order.issueTime;
  return {};
}

}  // namespace talvex
