// Realized P&L of journalled fills, first in, first out.

#include "journal_pnl.h"

#include <gtest/gtest.h>

namespace talvex {
namespace {

// One row of a test case, turned into a journal order by orders_of. The symbol and account
// defaults put a case's fills in one position unless the row overrides them.
struct Fill {
  std::string side;  // empty: none, the quantity's sign tells
  double filled;
  std::optional<double> price;
  std::string symbol = "AAPL";
  std::string account = "A-1";
};

// Keeps the order of the fills, so result i of the calculation belongs to fill i. An empty side
// leaves order.side at its default instead of storing an empty string.
std::vector<JournalOrder> orders_of(const std::vector<Fill>& fills) {
  std::vector<JournalOrder> orders;
  for (const Fill& fill : fills) {
    JournalOrder& order = orders.emplace_back();
    order.account_id = fill.account;
    order.instrument = fill.symbol;
    if (!fill.side.empty()) order.side = fill.side;
    order.quantity = fill.filled;
    order.filled_quantity = fill.filled;
    order.average_price = fill.price;
  }
  return orders;
}

using Realized = std::vector<std::optional<double>>;
// Marks a fill for which no realized P&L is expected, as opposed to 0.0, which is a close at the
// entry price. As a price it makes an unpriced fill.
constexpr std::nullopt_t none = std::nullopt;

TEST(JournalPnlTest, MatchesFillsFirstInFirstOut) {
  // When a sell of 60 at 15 meets lots of 50 at 10 and 50 at 20, it earns 50 × 5 on the first and
  // loses 10 × 5 on the second: 200.
  const struct {
    const char* name;
    std::vector<Fill> fills;
    Realized realized;
  } cases[] = {
      {"a long closed by two partial sells",
       {{"BUY", 100, 10}, {"SELL", 40, 11}, {"SELL", 60, 12}},
       {none, 40.0, 120.0}},
      {"the oldest lot closes first",
       {{"BUY", 50, 10}, {"BUY", 50, 20}, {"SELL", 60, 15}},
       {none, none, 200.0}},
      {"a short covered", {{"SELL", 10, 250}, {"BUY", 10, 245.5}}, {none, 45.0}},
      {"DXtrade sells as negative quantities", {{"", 100, 10}, {"", -100, 9.5}}, {none, -50.0}},
      {"a fill that closes more than is open turns the position",
       {{"BUY", 10, 10}, {"SELL", 15, 12}, {"BUY", 5, 11}},
       {none, 20.0, 5.0}},
      {"a sale of shares bought before the range opens a short",
       {{"SELL", 10, 12}, {"BUY", 10, 12}},
       {none, 0.0}},
      {"symbols apart", {{"BUY", 10, 10, "AAPL"}, {"SELL", 10, 12, "MSFT"}}, {none, none}},
      {"accounts apart", {{"BUY", 10, 10, "AAPL", "A-1"}, {"SELL", 10, 12, "AAPL", "A-2"}}, {none, none}},
      {"an unpriced or unfilled order takes no part",
       {{"BUY", 10, none}, {"BUY", 0, 10}, {"SELL", 10, 12}},
       {none, none, none}},
      {"fractional fills", {{"BUY", 0.5, 100}, {"SELL", 0.25, 104}, {"SELL", 0.25, 96}}, {none, 1.0, -1.0}},
  };
  for (const auto& [name, fills, realized] : cases) {
    const auto orders = orders_of(fills);
    const Realized got = fifo_realized_pnl(orders);
    // Stops here on a length mismatch, since the loop indexes both vectors by the same i.
    ASSERT_EQ(got.size(), realized.size()) << name;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].has_value(), realized[i].has_value()) << name << ", fill " << i;
      // Dereferences only when both hold a value; a mismatch has already been reported above.
      if (got[i] && realized[i]) {
        EXPECT_NEAR(*got[i], *realized[i], 1e-9) << name << ", fill " << i;
      }
    }
  }
}

}  // namespace
}  // namespace talvex
