// Statuses meet their open orders by permanent id; order id and client id
// stand in only where a message has no permanent id.

#include "order_join.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace talvex::ibkr {
namespace {

// Checks which statuses an OrderJoin attaches to an open order. Each case runs in both orders of
// arrival on fresh joins, so nothing carries over. The open order stays order 100 of client 2001
// with permanent id 9001; only the status varies.
tws::OpenOrder open_order(int order_id, int client_id, int64_t perm_id) {
  tws::OpenOrder order;
  order.order_id = order_id;
  order.client_id = client_id;
  order.perm_id = perm_id;
  order.contract.symbol = "AAPL";
  order.action = "BUY";
  order.total_quantity = 5;
  order.order_type = "LMT";
  order.status = "PreSubmitted";
  return order;
}

tws::OrderStatus status(int order_id, int client_id, int64_t perm_id) {
  tws::OrderStatus status;
  status.order_id = order_id;
  status.client_id = client_id;
  status.perm_id = perm_id;
  // Unlike the open order's PreSubmitted, so FILLED or PENDING in the result tells whether the two
  // joined.
  status.status = "Filled";
  status.filled = 5;
  status.remaining = 0;
  return status;
}

TEST(OrderJoinTest, AStatusMeetsItsOwnOpenOrderOnly) {
  struct Case {
    const char* what;
    tws::OrderStatus status;
    bool joined;
  };
  // In the fourth case order id and client id both match, yet 8001 is not 9001: permanent ids that
  // disagree rule out the fallback.
  const Case cases[] = {
      {"the same permanent id", status(100, 2001, 9001), true},
      {"no permanent id, the same ids", status(100, 2001, 0), true},
      {"another client's order 100", status(100, 7, 9002), false},
      {"an earlier order 100 before the sequence was reset", status(100, 2001, 8001), false},
      {"another client's order 100 without a permanent id", status(100, 7, 0), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Either order of arrival.
    OrderJoin status_first;
    // Nothing to report yet, but the status must be kept for the order that follows.
    EXPECT_FALSE(status_first.add(c.status));
    auto order = status_first.add(open_order(100, 2001, 9001));
    EXPECT_EQ(order.status, c.joined ? "FILLED" : "PENDING");

    OrderJoin open_order_first;
    (void)open_order_first.add(open_order(100, 2001, 9001));
    auto joined = open_order_first.add(c.status);
    ASSERT_EQ(joined.has_value(), c.joined);
    if (joined) {
      EXPECT_EQ(joined->orderChainId, "9001");
    }
  }
}

}  // namespace
}  // namespace talvex::ibkr
