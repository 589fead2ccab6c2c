// The simulated book's fill arithmetic: positions and realized P&L.

#include "book.h"

#include <gtest/gtest.h>

namespace talvex::sim {
namespace {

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
    TwsSimConfig config;
    config.accounts = {"DU1"};
    TwsSimContract contract;
    contract.con_id = 1;
    contract.symbol = "XYZ";
    contract.last_price = 20;
    config.contracts = {contract};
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

}  // namespace
}  // namespace talvex::sim
