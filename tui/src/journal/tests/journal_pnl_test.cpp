// Realized P&L, first in, first out: the matching over journalled fills,
// and the same fills giving the same figures in the orders table, the
// "today" pop-up and the export.

#include "journal/journal_pnl.h"

#include <cstdio>
#include <sstream>

#include <gtest/gtest.h>

#include "journal/journal_command.h"
#include "journal/tests/journal_fixture.h"
#include "journal/today_summary.h"
#include "session/session_orders.h"

namespace talvex {
namespace {

// Checks realized profit and loss against figures worked out by hand. The first test hands small
// lists of fills straight to the matching function. The second sends one set of fills into both a
// journal file and the session's orders, then compares the orders table, the pop-up summary and
// the CSV export fill by fill. Throughout, an absent figure means that the fill closed nothing,
// which differs from a close that made exactly 0.
struct Fill {
  std::string side;  // empty: none, the quantity's sign tells
  double filled;
  std::optional<double> price;
  std::string symbol = "AAPL";
  std::string account = "A-1";
};

// Keeps the order of the fills, so entry i of the matching's result belongs to fill i.
std::vector<JournalOrder> orders_of(const std::vector<Fill>& fills) {
  std::vector<JournalOrder> orders;
  for (const Fill& fill : fills) {
    JournalOrder& order = orders.emplace_back();
    order.account_id = fill.account;
    order.instrument = fill.symbol;
    // Without a side the field stays absent and only the sign of the quantity tells a buy from a
    // sell.
    if (!fill.side.empty()) order.side = fill.side;
    order.quantity = fill.filled;
    order.filled_quantity = fill.filled;
    order.average_price = fill.price;
  }
  return orders;
}

using Realized = std::vector<std::optional<double>>;
// As a realized figure it means nothing was closed; as a price, that the order has none.
constexpr std::nullopt_t none = std::nullopt;

TEST(JournalPnlTest, MatchesFillsFirstInFirstOut) {
  // In the oldest-lot case the sale of 60 at 15 closes 50 bought at 10 (+250) and 10 bought at 20
  // (-50), giving 200. In the turning case the sale of 15 closes 10 for 20 and leaves 5 short at
  // 12, which the purchase at 11 closes for 5.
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
    ASSERT_EQ(got.size(), realized.size()) << name;
    for (size_t i = 0; i < got.size(); ++i) {
      // Presence is compared separately from the value, so a missing figure cannot pass for 0, and
      // the values are only dereferenced when both exist.
      EXPECT_EQ(got[i].has_value(), realized[i].has_value()) << name << ", fill " << i;
      if (got[i] && realized[i]) {
        EXPECT_NEAR(*got[i], *realized[i], 1e-9) << name << ", fill " << i;
      }
    }
  }
}

// One fill of the shared set: an order filled in full on 2026-12-15.
struct SharedFill {
  std::string account;
  std::string id;
  std::string symbol;
  std::string side;
  std::string effect;  // as the broker labelled it; the matching ignores it
  double filled;
  double price;
  std::string new_york_time;  // HH:MM:SS, UTC-5 in December
  // The figure all three views must show; absent when the fill only opens or adds to a position.
  std::optional<double> realized;
};

Order order_of(const SharedFill& fill) {
  Order order;
  order.account = fill.account;
  order.orderId = fill.id;
  order.orderChainId = fill.id;
  order.version = 1;
  order.instrument = fill.symbol;
  order.side = fill.side;
  order.quantity = fill.filled;
  order.filledQuantity = fill.filled;
  order.averagePrice = fill.price;
  order.type = "LIMIT";
  order.status = "FILLED";
  order.tif = "DAY";
  // Turns New York winter time into UTC: "09:30:00" becomes 14:30:00Z. The date is fixed, so the
  // hour must stay below 19 or the result would pass midnight.
  const int hour = std::stoi(fill.new_york_time.substr(0, 2)) + 5;
  order.transactionTime = fmt::format("2026-12-15T{:02}{}Z", hour, fill.new_york_time.substr(2));
  OrderLeg leg;
  leg.positionEffect = fill.effect;
  // The broker's label travels in a leg. Fill 3 says CLOSING yet opens a short, so matching by
  // label would give other figures.
  order.legs = std::vector<OrderLeg>{leg};
  return order;
}

// "OrderId" -> RealizedPnL of the export's CSV (no field of these fills
// needs quoting).
std::map<std::string, std::optional<double>> exported_pnl(const std::filesystem::path& db) {
  JournalOptions options;
  options.db = db.string();
  options.format = "csv";
  char* text = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  std::FILE* err = std::tmpfile();
  EXPECT_EQ(run_journal_command(options, out, err), 0);
  // The memory stream's text and size are only valid after a flush or close, so this must come
  // before they are read.
  std::fclose(out);
  std::fclose(err);
  std::istringstream lines(std::string(text, size));
  // The stream's buffer belongs to the caller; the string stream above already holds its own copy.
  std::free(text);
  std::map<std::string, std::optional<double>> pnl;
  std::string line;
  std::getline(lines, line);  // the header
  while (std::getline(lines, line)) {
    // A carriage return left on the line would end up in the last field, making an empty figure
    // look filled and breaking the number conversion.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> fields;
    std::istringstream row(line);
    for (std::string field; std::getline(row, field, ',');) fields.push_back(field);
    // getline yields no field after a trailing comma, so a row with an empty last column would
    // come out one field short.
    if (line.ends_with(',')) fields.emplace_back();
    EXPECT_EQ(fields.size(), 14u) << line;
    // The expectation above does not stop the loop, and the indexes below need all 14 fields.
    if (fields.size() != 14) continue;
    pnl[fields[12]] = fields[13].empty() ? std::nullopt : std::optional(std::stod(fields[13]));
  }
  return pnl;
}

TEST(RealizedPnlTest, OrdersTableTodayPopupAndExportGiveTheSameFigures) {
  // Two accounts trading the same symbol, a short covered in part, and
  // position effects that say otherwise than the fills do.
  const std::vector<SharedFill> fills = {
      {"D-100", "1", "AAPL", "BUY", "OPENING", 100, 10, "09:30:00", none},
      {"D-100", "2", "TSLA", "SELL", "OPENING", 30, 50, "09:40:00", none},
      {"U-200", "3", "AAPL", "SELL", "CLOSING", 10, 12, "09:45:00", none},  // nothing open: a short
      {"D-100", "4", "AAPL", "SELL", "CLOSING", 60, 12, "10:00:00", 120.0},
      {"D-100", "5", "TSLA", "BUY", "CLOSING", 10, 45, "10:10:00", 50.0},    // 20 stay short
      {"D-100", "6", "AAPL", "BUY", "CLOSING", 20, 11, "10:20:00", none},    // adds to the long
      {"U-200", "7", "AAPL", "BUY", "OPENING", 15, 11, "10:30:00", 10.0},    // covers 10, opens 5
      {"D-100", "8", "AAPL", "SELL", "OPENING", 50, 13, "11:00:00", 140.0},  // 40 at 10, 10 at 11
  };
  // The sums of the figures above: 120 + 50 + 140 for D-100 and 10 for U-200. The 140 is 40 closed
  // at a gain of 3 each and 10 at a gain of 2.
  const std::map<std::string, double> account_totals = {{"D-100", 310.0}, {"U-200", 10.0}};

  testing::TestJournal journal;
  SessionOrders session;
  for (const SharedFill& fill : fills) {
    const Order order = order_of(fill);
    // Every row gets the same stamp, so the stamp cannot tell when a fill took place; the order's
    // transaction time does.
    journal.write(fill.account, order, "2026-12-15 17:00:00");
    session.insert_or_assign(fill.id, order);
  }

  const auto exported = exported_pnl(journal.path());
  // 15:00 in New York on the 15th.
  const auto afternoon = std::chrono::system_clock::time_point(date::sys_days{date::year{2026} / 12 / 15} +
                                                               std::chrono::hours{20});
  std::map<std::string, TodaySummary> today;
  for (const auto& [account, total] : account_totals) {
    today[account] = load_today_summary(journal.path(), account, afternoon);
    EXPECT_NEAR(today[account].realized_pnl, total, 1e-9) << account;
  }

  for (const SharedFill& fill : fills) {
    const auto column = session.realized().find(fill.id);
    // The session's map has an entry only for orders that realized something, so a missing key
    // stands for an absent figure.
    EXPECT_EQ(column != session.realized().end(), fill.realized.has_value()) << "orders table, " << fill.id;
    if (column != session.realized().end() && fill.realized) {
      EXPECT_NEAR(column->second, *fill.realized, 1e-9) << "orders table, " << fill.id;
    }

    ASSERT_TRUE(exported.contains(fill.id)) << fill.id;
    // Compared without a tolerance: the figures of this set are whole numbers and must come back
    // from the text exactly.
    EXPECT_EQ(exported.at(fill.id), fill.realized) << "export, " << fill.id;

    const auto& day = today[fill.account].fills;
    // The pop-up's row is looked up by its New York time, so no two fills of an account may share
    // one.
    const auto popup_row =
        std::ranges::find(day, fill.new_york_time, [](const TodayFill& row) { return row.time; });
    ASSERT_NE(popup_row, day.end()) << fill.id;
    EXPECT_EQ(popup_row->realized_pnl.has_value(), fill.realized.has_value()) << "pop-up, " << fill.id;
    if (popup_row->realized_pnl && fill.realized) {
      EXPECT_NEAR(*popup_row->realized_pnl, *fill.realized, 1e-9) << "pop-up, " << fill.id;
    }
  }
}

}  // namespace
}  // namespace talvex
