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

bool operator==(const SharedOrders& a, const SharedOrders& b) {
  return std::ranges::equal(a.orders_, b.orders_,
                            [](const SharedOrder& x, const SharedOrder& y) { return x == y || *x == *y; });
}

}  // namespace talvex
