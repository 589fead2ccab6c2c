/*
 * Keeps each order behind a shared pointer and clones it only when an edit finds it shared.
 */
#include "talvex/shared_orders.h"

#include <algorithm>

namespace talvex {

SharedOrders::SharedOrders(std::vector<Order> orders) {
  orders_.reserve(orders.size());
  for (Order& order : orders) push_back(std::move(order));
}

SharedOrders::SharedOrders(std::initializer_list<Order> orders) {
  orders_.reserve(orders.size());
  for (const Order& order : orders) push_back(order);
}

Order& SharedOrders::edit(size_type i) {
  auto& order = orders_[i];
  // Other holders keep the old order; the edit goes to a copy that belongs to this list alone.
  if (order.use_count() != 1) order = std::make_shared<Order>(*order);
  return *order;
}

bool operator==(const SharedOrders& a, const SharedOrders& b) {
  // An order shared by both lists counts as equal without comparing its fields.
  return std::ranges::equal(a.orders_, b.orders_,
                            [](const auto& x, const auto& y) { return x == y || *x == *y; });
}

}  // namespace talvex
