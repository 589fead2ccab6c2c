/*
 * Checks a list of orders whose copies share their records and which duplicates a record only when
 * it is edited while shared. Addresses are compared as well as values, because an address shows
 * whether a record was shared, changed in place or duplicated.
 */
#include "talvex/shared_orders.h"

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

namespace talvex {
namespace {

Order order(const char* id) {
  Order result;
  result.orderId = id;
  result.status = "WORKING";
  return result;
}

TEST(SharedOrdersTest, ACopyOfTheListSharesItsOrders) {
  const SharedOrders list(std::vector<Order>{order("1"), order("2")});
  const SharedOrders copy = list;
  ASSERT_EQ(copy.size(), 2u);
  EXPECT_EQ(&copy[0], &list[0]);
  EXPECT_EQ(copy.shared(1), list.shared(1));
}

TEST(SharedOrdersTest, AnEditIsNeverSeenThroughAnotherList) {
  SharedOrders list{order("1")};
  const Order* alone = &list[0];
  list.edit(0).status = "FILLED";  // held by this list only: changed in place
  EXPECT_EQ(&list[0], alone);

  // From here the record has two holders, so the next edit must give list a record of its own
  // while before_edit stays at the old address with FILLED.
  const SharedOrders before_edit = list;
  list.edit(0).status = "CANCELED";
  EXPECT_EQ(before_edit[0].status, "FILLED");
  EXPECT_EQ(list[0].status, "CANCELED");
  EXPECT_EQ(&before_edit[0], alone);
}

TEST(SharedOrdersTest, ListsCompareByTheirOrdersAndWalkInOrder) {
  const SharedOrders list{order("1"), order("2")};
  EXPECT_EQ(list, (SharedOrders{order("1"), order("2")}));  // equal copies, not the same ones
  EXPECT_NE(list, (SharedOrders{order("2"), order("1")}));
  EXPECT_NE(list, SharedOrders{order("1")});

  std::vector<std::string> ids;
  for (const Order& each : list) ids.emplace_back(*each.orderId);
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "2"}));
  // The projection searches by id without building an order, and subtracting begin turns the hit
  // into an index.
  EXPECT_EQ(std::ranges::find(list, SmallText("2"), &Order::orderId) - list.begin(), 1);
  EXPECT_EQ(list.end() - list.begin(), 2);
}

}  // namespace
}  // namespace talvex
