#pragma once
// Order journals written by the real writer (OrderJournal) in a temporary
// directory, for the tests that read the journal back.
//
// The database stamps logged_at with the wall clock; each row's stamp is
// set afterwards to a fixed time, so that the IBKR orders (which carry no
// time of their own) have stable times.

#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "journal/order_logger.h"

namespace talvex::testing {

// A DXtrade order as the push channel decodes it: a version, sells with a
// negative quantity, times as ISO-8601 texts.
inline Order dxtrade_order(std::string id, int64_t version, std::string symbol, double quantity,
                           std::string type, std::string status) {
  Order order;
  order.account = "D-100";
  order.orderId = id;
  order.orderChainId = std::move(id);
  order.version = version;
  order.instrument = std::move(symbol);
  order.side = quantity < 0 ? "SELL" : "BUY";
  order.quantity = quantity;
  order.type = std::move(type);
  order.status = std::move(status);
  order.tif = "DAY";
  order.filledQuantity = 0;
  return order;
}

inline Order filled(Order order, double filled_quantity, double average_price, std::string time) {
  order.filledQuantity = filled_quantity;
  order.averagePrice = average_price;
  order.transactionTime = std::move(time);
  return order;
}

// An IBKR order as the order stream maps it: no version, no times, the side
// as a word and a positive quantity.
inline Order ibkr_order(std::string id, std::string symbol, std::string side, double quantity,
                        std::optional<double> filled_quantity, std::optional<double> average_price,
                        std::string status) {
  Order order;
  order.account = "U-200";
  order.orderId = id;
  order.orderChainId = std::move(id);
  order.instrument = std::move(symbol);
  order.side = std::move(side);
  order.quantity = quantity;
  order.type = "LIMIT";
  order.limitPrice = 410.5;
  order.tif = "DAY";
  order.timeInForce = "DAY";
  order.status = std::move(status);
  order.filledQuantity = filled_quantity;
  order.averagePrice = average_price;
  return order;
}

class TestJournal {
 public:
  TestJournal() {
    dir_ = std::filesystem::temp_directory_path() /
           fmt::format("talvex-journal-read-{}-{}", ::getpid(),
                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    path_ = dir_ / "orders.db";
  }
  ~TestJournal() { std::filesystem::remove_all(dir_); }
  TestJournal(const TestJournal&) = delete;
  TestJournal& operator=(const TestJournal&) = delete;

  const std::filesystem::path& path() const { return path_; }
  const std::filesystem::path& dir() const { return dir_; }

  // Journals one order under `account` and stamps its row `logged_at` (UTC,
  // "YYYY-MM-DD HH:MM:SS").
  void write(const std::string& account, const Order& order, const std::string& logged_at) {
    if (!journal_) {
      auto opened = OrderJournal::open(path_);
      ASSERT_TRUE(opened) << opened.error();
      journal_.emplace(std::move(*opened));
    }
    auto written = journal_->write(account, SharedOrders{order});
    ASSERT_TRUE(written) << written.error();
    execute(
        fmt::format("UPDATE orders SET logged_at = '{}' WHERE id = (SELECT MAX(id) FROM orders)", logged_at));
  }

  void execute(const std::string& sql) const {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }

 private:
  std::filesystem::path dir_;
  std::filesystem::path path_;
  std::optional<OrderJournal> journal_;
};

// Two accounts over two New York days (December: UTC-5):
// - D-100 (DXtrade): AAPL bought 100, then sold 60 in two partial fills
//   (three versions); TSLA sold short 10 at 23:30 on the 14th and covered at
//   00:30 on the 15th, New York time (both the 15th in UTC); an AAPL order
//   cancelled unfilled on the 15th.
// - U-200 (IBKR): MSFT bought 20 and sold 20 on the 15th, a new row at
//   every update.
inline void write_two_day_journal(TestJournal& journal) {
  const auto buy = dxtrade_order("5001", 1, "AAPL", 100, "LIMIT", "WORKING");
  auto buy_limit = buy;
  buy_limit.limitPrice = 187.25;
  buy_limit.issueTime = "2026-12-14T14:35:00Z";
  journal.write("D-100", buy_limit, "2026-12-14 14:35:01");
  auto buy_filled = filled(buy_limit, 100, 187.2, "2026-12-14T14:36:10.250Z");
  buy_filled.version = 2;
  buy_filled.status = "FILLED";
  buy_filled.finalStatus = true;
  journal.write("D-100", buy_filled, "2026-12-14 14:36:11");

  auto sell = dxtrade_order("5002", 1, "AAPL", -60, "LIMIT", "WORKING");
  sell.limitPrice = 188.0;
  sell.issueTime = "2026-12-14T15:00:00Z";
  journal.write("D-100", sell, "2026-12-14 15:00:01");
  auto sell_partial = filled(sell, -40, 188.0, "2026-12-14T15:05:00Z");
  sell_partial.version = 2;
  journal.write("D-100", sell_partial, "2026-12-14 15:05:01");
  auto sell_filled = filled(sell, -60, 188.1, "2026-12-14T15:10:00Z");
  sell_filled.version = 3;
  sell_filled.status = "FILLED";
  sell_filled.finalStatus = true;
  journal.write("D-100", sell_filled, "2026-12-14 15:10:01");

  auto short_sale =
      filled(dxtrade_order("5003", 2, "TSLA", -10, "MARKET", "FILLED"), -10, 250.0, "2026-12-15T04:30:00Z");
  journal.write("D-100", short_sale, "2026-12-15 04:30:01");
  auto cover =
      filled(dxtrade_order("5004", 2, "TSLA", 10, "MARKET", "FILLED"), 10, 245.5, "2026-12-15T05:30:00Z");
  journal.write("D-100", cover, "2026-12-15 05:30:01");

  auto cancelled = dxtrade_order("5005", 2, "AAPL", 50, "LIMIT", "CANCELED");
  cancelled.limitPrice = 180.0;
  cancelled.issueTime = "2026-12-15T15:00:00Z";
  cancelled.transactionTime = "2026-12-15T15:20:00Z";
  journal.write("D-100", cancelled, "2026-12-15 15:20:01");

  journal.write("U-200", ibkr_order("17", "MSFT", "BUY", 20, 0, std::nullopt, "SUBMITTED"),
                "2026-12-15 14:31:00");
  journal.write("U-200", ibkr_order("17", "MSFT", "BUY", 20, 20, 410.5, "FILLED"), "2026-12-15 14:31:05");
  journal.write("U-200", ibkr_order("18", "MSFT", "SELL", 20, 0, std::nullopt, "SUBMITTED"),
                "2026-12-15 15:59:00");
  journal.write("U-200", ibkr_order("18", "MSFT", "SELL", 20, 20, 412.0, "FILLED"), "2026-12-15 16:00:02");
}

inline std::string file_text(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// A file of tui/src/journal/tests/testdata/journal. With TALVEX_UPDATE_GOLDEN set, the
// test writes what it got there instead of comparing.
inline std::filesystem::path golden_path(const std::string& name) {
  const char* source = std::getenv("TALVEX_SOURCE_DIR");
  const std::filesystem::path root = source != nullptr
                                         ? std::filesystem::path(source) / "tui" / "src" / "journal" / "tests"
                                         : std::filesystem::path(__FILE__).parent_path();
  return root / "testdata" / "journal" / name;
}

inline void expect_golden(const std::string& name, const std::string& got) {
  const auto path = golden_path(name);
  if (std::getenv("TALVEX_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(path, std::ios::binary) << got;
    return;
  }
  EXPECT_EQ(got, file_text(path)) << "golden file " << path;
}

}  // namespace talvex::testing
