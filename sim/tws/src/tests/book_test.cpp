// The simulated book's fill arithmetic (positions and realized P&L) and
// its protected entries.

#include "book.h"

#include <gtest/gtest.h>

namespace talvex::sim {
namespace {

// One account and one contract, XYZ, trading at 20.
TwsSimConfig xyz_book() {
  TwsSimConfig config;
  config.accounts = {"DU1"};
  TwsSimContract contract;
  contract.con_id = 1;
  contract.symbol = "XYZ";
  contract.last_price = 20;
  config.contracts = {contract};
  return config;
}

TEST(TwsSimBook, MarketFillsMoveThePositionAndRealizeClosedShares) {
  struct Case {
    double quantity, average_cost;  // before
    std::string action;
    double shares;
    double expected_quantity, expected_average_cost;
    std::optional<double> expected_realized;
  };
  // The contract trades at 20.
  const Case cases[] = {
      {100, 10, "BUY", 100, 200, 15, std::nullopt},  // adds at the average
      {100, 10, "SELL", 40, 60, 10, 400},            // partial close keeps the cost
      {100, 10, "SELL", 150, -50, 20, 1000},         // through flat: the rest opens at the fill
      {-50, 30, "BUY", 50, 0, 30, 500},              // short covered below its cost
      {0, 0, "SSHORT", 10, -10, 20, std::nullopt},   // a short sale opens short
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} @ {} then {} {}", c.quantity, c.average_cost, c.action, c.shares));
    TwsSimConfig config = xyz_book();
    config.positions = {{"DU1", 1, "XYZ", c.quantity, c.average_cost}};
    Book book(config);

    OrderRequest request{1,     "XYZ",        "STK",        "USD", c.action, c.shares,
                         "MKT", std::nullopt, std::nullopt, "DAY", "DU1"};
    book.place(request, 2001);

    ASSERT_EQ(book.positions().size(), 1u);
    EXPECT_EQ(book.positions()[0].quantity, c.expected_quantity);
    EXPECT_DOUBLE_EQ(book.positions()[0].average_cost, c.expected_average_cost);
    ASSERT_EQ(book.executions().size(), 1u);
    EXPECT_EQ(book.executions()[0].realized_pnl, c.expected_realized);
    const double commission = book.executions()[0].commission;
    EXPECT_DOUBLE_EQ(book.pnl("DU1").realized, c.expected_realized ? *c.expected_realized - commission : 0);
  }
}

// An order of 5 XYZ for DU1; a child (parent_id set) is GTC.
OrderRequest order(std::int32_t id, std::string action, std::string type, std::optional<double> limit,
                   std::optional<double> aux, bool transmit, std::int32_t parent_id) {
  OrderRequest request{id,   "XYZ", "STK", "USD", action, 5, type, limit, aux, parent_id ? "GTC" : "DAY",
                       "DU1"};
  request.transmit = transmit;
  request.parent_id = parent_id;
  return request;
}

// Every order's status, in the order they were placed.
std::vector<std::string> statuses(const Book& book) {
  std::vector<std::string> all;
  for (const auto& placed : book.orders()) all.push_back(placed.status);
  return all;
}

// Held until the transmitting order, then the children wait for the
// entry; cancelling the entry takes them along, and a held order's cancel
// just removes it.
TEST(TwsSimBook, ProtectedEntryIsHeldThenWaitsAndGoesWithItsEntry) {
  Book book(xyz_book());
  EXPECT_TRUE(book.place(order(1, "BUY", "LMT", 19.0, std::nullopt, false, 0), 7).empty());
  EXPECT_TRUE(book.place(order(2, "SELL", "LMT", 25.0, std::nullopt, false, 1), 7).empty());
  EXPECT_TRUE(book.open_orders().empty());
  EXPECT_EQ(book.place(order(3, "SELL", "STP", std::nullopt, 15.0, true, 1), 7).size(),
            6u);  // open + status each
  EXPECT_EQ(statuses(book), (std::vector<std::string>{"Submitted", "PreSubmitted", "PreSubmitted"}));
  book.cancel(1, 7, TwsSimCancelAnswer::Confirm);
  EXPECT_EQ(statuses(book), (std::vector<std::string>{"Cancelled", "Cancelled", "Cancelled"}));

  EXPECT_TRUE(book.place(order(4, "BUY", "MKT", std::nullopt, std::nullopt, false, 0), 7).empty());
  auto cancelled = book.cancel(4, 7, TwsSimCancelAnswer::Confirm);
  ASSERT_EQ(cancelled.size(), 1u);  // only the 202: the held order was never announced
  EXPECT_EQ(std::get<ErrorEvent>(cancelled[0]).code, 202);
  EXPECT_TRUE(book.executions().empty());
}

// A marketable entry fills as its group is released: the children start
// working at once, and the walk later works them like any resting order.
TEST(TwsSimBook, AMarketableEntryFillsOnReleaseAndItsChildrenWork) {
  Book book(xyz_book());
  book.place(order(1, "BUY", "LMT", 20.5, std::nullopt, false, 0), 7);
  book.place(order(2, "SELL", "LMT", 22.5, std::nullopt, false, 1), 7);
  book.place(order(3, "SELL", "STP", std::nullopt, 19.5, true, 1), 7);
  EXPECT_EQ(statuses(book), (std::vector<std::string>{"Filled", "Submitted", "Submitted"}));
  book.work_resting_orders();
  EXPECT_EQ(statuses(book), (std::vector<std::string>{"Filled", "Submitted", "Submitted"}));
  book.set_price("XYZ", 19.4);
  EXPECT_EQ(statuses(book), (std::vector<std::string>{"Filled", "Cancelled", "Filled"}));
}

}  // namespace
}  // namespace talvex::sim
