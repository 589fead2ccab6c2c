// The order journal against real SQLite files in a temporary directory.

#include "journal/order_logger.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "journal/order_json.h"
#include "log/debug_log.h"

namespace talvex {
namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::vector<std::string>>;

// The result of a query, every value as text and NULL as "NULL"; the
// database's error text when it fails.
std::expected<Rows, std::string> try_query(const fs::path& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  Rows rows;
  std::string error;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 5000);
    auto collect = [](void* out, int columns, char** values, char**) {
      auto& row = static_cast<Rows*>(out)->emplace_back();
      for (int i = 0; i < columns; ++i) row.emplace_back(values[i] ? values[i] : "NULL");
      return 0;
    };
    if (sqlite3_exec(db, sql.c_str(), collect, &rows, nullptr) != SQLITE_OK) error = sqlite3_errmsg(db);
  } else {
    error = "cannot open " + db_path.string();
  }
  sqlite3_close(db);
  if (!error.empty()) return std::unexpected(error);
  return rows;
}

Rows query(const fs::path& db_path, const std::string& sql) {
  auto rows = try_query(db_path, sql);
  if (!rows) ADD_FAILURE() << sql << ": " << rows.error();
  return rows.value_or(Rows{});
}

void execute(const fs::path& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

std::string file_text(const fs::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Waits (bounded) until `done` holds.
template <class Condition>
bool eventually(Condition done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

Order order(std::optional<std::string> id, std::optional<int64_t> version, std::string status = "WORKING") {
  Order order;
  order.orderId = std::move(id);
  order.version = version;
  order.status = std::move(status);
  return order;
}

LogEvent orders_event(std::string account, std::vector<Order> orders) {
  return LogEvent{LogEvent::Orders{std::move(account), std::move(orders)}};
}

class OrderLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() /
           fmt::format("talvex-journal-{}-{}", ::getpid(),
                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root);
    db = root / "data" / "orders.db";
  }
  void TearDown() override { fs::remove_all(root); }

  // Runs the writer on this thread over the given messages; it ends when
  // they are drained (the sender is gone by then) or at a Shutdown.
  std::expected<void, std::string> run_writer(std::vector<LogEvent> events) {
    auto [sender, receiver] = channel<LogEvent>();
    auto writer = writers.add();
    for (auto& event : events) {
      if (auto* orders = std::get_if<LogEvent::Orders>(&event.kind)) writer->queued(orders->orders.size());
      EXPECT_TRUE(sender.send(std::move(event)));
    }
    { auto drop = std::move(sender); }
    return logger_thread(db, std::move(receiver), *writer);
  }

  fs::path fresh_debug_log() const {
    const fs::path log = root / "debug.log";
    fs::remove(log);
    init_debug_log(log.string());
    return log;
  }

  // Creates the journal and holds it locked, as another process would,
  // until the returned connection commits or closes.
  sqlite3* locked_journal() {
    EXPECT_TRUE(run_writer({}));
    sqlite3* other = nullptr;
    EXPECT_EQ(sqlite3_open(db.c_str(), &other), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    return other;
  }

  fs::path root;
  fs::path db;
  JournalWriters writers;
};

TEST_F(OrderLoggerTest, OneRowPerOrderIdAndVersion) {
  ASSERT_TRUE(run_writer(
      {orders_event("ACC", {order("A", 1), order("A", 2), order(std::nullopt, 1), order("B", std::nullopt)}),
       orders_event("ACC", {order("A", 1, "FILLED"), order(std::nullopt, 1), order("B", std::nullopt)})}));
  // The same (id, version) replaces the older row with a new id; no id or no
  // version never replaces anything.
  EXPECT_EQ(query(db, "SELECT id, order_id, version, status FROM orders ORDER BY id"),
            (Rows{{"2", "A", "2", "WORKING"},
                  {"3", "NULL", "1", "WORKING"},
                  {"4", "B", "NULL", "WORKING"},
                  {"5", "A", "1", "FILLED"},
                  {"6", "NULL", "1", "WORKING"},
                  {"7", "B", "NULL", "WORKING"}}));
}

TEST_F(OrderLoggerTest, StoresTheColumnsAndNullForAbsentFields) {
  Order full = order("42", 3, "FILLED");
  full.orderChainId = "7";
  full.instrument = "AAPL";
  full.side = "BUY";
  full.type = "LIMIT";
  full.finalStatus = true;
  full.quantity = 10;
  full.limitPrice = 1.25;
  full.averagePrice = 1.5;
  full.filledQuantity = 4;
  full.tif = "DAY";
  full.timeInForce = "GTC";
  full.issueTime = "2026-01-02T03:04:05Z";
  full.transactionTime = "2026-01-02T03:04:06Z";
  Order not_final = order("43", 1);
  not_final.finalStatus = false;
  ASSERT_TRUE(run_writer({orders_event("ACC-1", {full, not_final, Order{}})}));

  EXPECT_EQ(
      query(db,
            "SELECT account_id, order_id, order_chain_id, version, instrument, side, order_type, status, "
            "final_status, quantity, limit_price, average_price, filled_quantity, tif, issue_time, "
            "transaction_time, logged_at IS NOT NULL FROM orders ORDER BY id"),
      (Rows{{"ACC-1", "42", "7", "3", "AAPL", "BUY", "LIMIT", "FILLED", "1", "10.0", "1.25", "1.5", "4.0",
             "DAY", "2026-01-02T03:04:05Z", "2026-01-02T03:04:06Z", "1"},
            {"ACC-1", "43", "NULL", "1", "NULL", "NULL", "NULL", "WORKING", "0", "NULL", "NULL", "NULL",
             "NULL", "NULL", "NULL", "NULL", "1"},
            {"ACC-1", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL",
             "NULL", "NULL", "NULL", "NULL", "1"}}));
  const auto raw = query(db, "SELECT raw_json FROM orders ORDER BY id");
  ASSERT_EQ(raw.size(), 3u);
  EXPECT_EQ(raw[0][0], write_order_json(full).value());
  EXPECT_EQ(raw[2][0], write_order_json(Order{}).value());
  EXPECT_EQ(
      query(db, "SELECT typeof(quantity), typeof(version), typeof(final_status) FROM orders WHERE id = 1"),
      (Rows{{"real", "integer", "integer"}}));
}

// A login may trade several accounts, and an order can arrive around an
// account switch: each row belongs to the account its order names.
TEST_F(OrderLoggerTest, EachOrderIsJournalledUnderItsOwnAccount) {
  Order other = order("A", 1);
  other.account = "OTHER";
  Order unnamed = order("B", 1);
  Order empty = order("C", 1);
  empty.account = "";
  ASSERT_TRUE(run_writer({orders_event("CURRENT", {other, unnamed, empty})}));
  EXPECT_EQ(query(db, "SELECT order_id, account_id FROM orders ORDER BY id"),
            (Rows{{"A", "OTHER"}, {"B", "CURRENT"}, {"C", "CURRENT"}}));
}

TEST_F(OrderLoggerTest, AFreshWriterKeepsTheRowsOfEarlierRuns) {
  ASSERT_TRUE(run_writer({orders_event("ACC", {order("A", 1)})}));
  ASSERT_TRUE(run_writer({orders_event("ACC", {order("B", 1)})}));
  EXPECT_EQ(query(db, "SELECT order_id FROM orders ORDER BY id"), (Rows{{"A"}, {"B"}}));
  EXPECT_EQ(query(db, "PRAGMA journal_mode"), (Rows{{"wal"}}));
}

TEST_F(OrderLoggerTest, MessagesAfterShutdownAreDiscarded) {
  ASSERT_TRUE(run_writer({orders_event("ACC", {order("A", 1)}), LogEvent{LogEvent::Shutdown{}},
                          orders_event("ACC", {order("B", 1)})}));
  EXPECT_EQ(query(db, "SELECT order_id FROM orders"), (Rows{{"A"}}));
}

// An order the database refuses costs only its own row: the orders before
// and after it in the same message are written, also when the failure rolls
// the message's whole transaction back (as a full disk or an I/O error
// does), and none is written twice. The orders carry no version, as those
// of IBKR do, so a second write of one would show as a second row.
TEST_F(OrderLoggerTest, AFailingOrderLosesOnlyItsOwnRow) {
  struct Case {
    const char* name;
    const char* raise;  // how the journal's trigger refuses order "bad"
  };
  const Case cases[] = {
      {"the failing statement is undone", "ABORT"},
      {"the whole transaction is rolled back", "ROLLBACK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(db.parent_path());
    ASSERT_TRUE(run_writer({}));  // creates the journal
    execute(db, fmt::format("CREATE TRIGGER refuse BEFORE INSERT ON orders WHEN NEW.order_id = 'bad' "
                            "BEGIN SELECT RAISE({}, 'injected'); END",
                            c.raise));
    const fs::path log = root / "debug.log";
    fs::remove(log);
    init_debug_log(log.string());

    ASSERT_TRUE(run_writer({orders_event("ACC", {order("1", std::nullopt), order("bad", std::nullopt),
                                                 order("3", std::nullopt)}),
                            orders_event("ACC", {order("4", std::nullopt)})}));
    EXPECT_EQ(query(db, "SELECT order_id FROM orders ORDER BY id"), (Rows{{"1"}, {"3"}, {"4"}}));
    const std::string text = file_text(log);
    EXPECT_NE(text.find("order logger: "), std::string::npos) << text;
    EXPECT_NE(text.find("1 of 3 orders lost"), std::string::npos) << text;
    EXPECT_NE(text.find("order bad: injected"), std::string::npos) << text;
  }
}

TEST_F(OrderLoggerTest, StartUpFailuresEndTheWriter) {
  struct Case {
    std::function<fs::path(const fs::path&)> prepare;  // returns the database path
    std::string error;
  };
  const Case cases[] = {
      {[](const fs::path& dir) {
         std::ofstream(dir / "file") << "x";
         return dir / "file" / "sub" / "orders.db";
       },
       "Failed to create DB directory: Not a directory"},
      {[](const fs::path& dir) {
         fs::create_directories(dir / "orders.db");
         return dir / "orders.db";
       },
       "Failed to open orders DB: unable to open database file"},
      {[](const fs::path& dir) {
         std::ofstream(dir / "orders.db") << std::string(4096, 'x');
         return dir / "orders.db";
       },
       "Failed to set WAL mode: file is not a database"},
      {[](const fs::path& dir) {
         execute(dir / "orders.db", "CREATE TABLE t (x); CREATE INDEX orders ON t (x);");
         return dir / "orders.db";
       },
       "Failed to create orders table: there is already an index named orders"},
  };
  int n = 0;
  for (const auto& [prepare, error] : cases) {
    const fs::path dir = root / std::to_string(++n);
    fs::create_directories(dir);
    db = prepare(dir);
    auto ended = run_writer({orders_event("ACC", {order("A", 1)})});
    ASSERT_FALSE(ended.has_value()) << error;
    EXPECT_EQ(ended.error(), error);
  }
}

std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::string name = file_text(task.path() / "comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    names.push_back(name);
  }
  return names;
}

TEST_F(OrderLoggerTest, StartedLoggerJournalsOnItsOwnThread) {
  auto logger = OrderLogger::start(db);
  ASSERT_TRUE(logger.has_value()) << logger.error();
  std::vector<Order> orders{order("A", 1), order("B", 1)};
  logger->log_orders("ACC", orders);
  orders[0].status = "changed after the call";
  EXPECT_TRUE(eventually([&] { return try_query(db, "SELECT count(*) FROM orders") == Rows{{"2"}}; }));
  EXPECT_EQ(query(db, "SELECT status FROM orders WHERE order_id = 'A'"), (Rows{{"WORKING"}}));
  const auto names = thread_names();
  EXPECT_NE(std::find(names.begin(), names.end(), "order-logger"), names.end());
  logger->shutdown();
}

// The way out of the program drains what is queued: every order logged
// before the logger was shut down (or dropped) is in the file once drain()
// returns, from the writer of a replaced logger too.
TEST_F(OrderLoggerTest, DrainWaitsForEveryQueuedOrder) {
  auto replaced = OrderLogger::start(db, writers);
  auto current = OrderLogger::start(db, writers);
  ASSERT_TRUE(replaced && current);
  std::vector<Order> orders;
  for (int i = 0; i < 500; ++i) orders.push_back(order(fmt::format("R{}", i), 1));
  replaced->log_orders("ACC", orders);
  replaced->shutdown();
  { auto drop = std::move(*replaced); }
  for (auto& each : orders) each.orderId = fmt::format("C{}", *each.orderId);
  current->log_orders("ACC", orders);
  current->log_orders("ACC", std::vector<Order>{order("last", 1)});

  EXPECT_EQ(writers.drain(std::chrono::seconds(30)), 0u);
  EXPECT_EQ(query(db, "SELECT count(*) FROM orders"), (Rows{{"1001"}}));
}

// A database another process holds locked past SQLite's busy time-out of
// 5 s is waited for: the rows are written once the lock goes, and nothing
// is reported lost.
TEST_F(OrderLoggerTest, ALockHeldPastTheBusyTimeOutIsWaitedFor) {
  const fs::path log = fresh_debug_log();
  sqlite3* other = locked_journal();
  auto logger = OrderLogger::start(db, writers).value();
  logger.log_orders("ACC", std::vector<Order>{order("A", 1), order("B", 1)});
  std::this_thread::sleep_for(std::chrono::milliseconds(6000));  // the other process's transaction
  EXPECT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);

  EXPECT_EQ(writers.drain(std::chrono::seconds(30)), 0u);
  EXPECT_EQ(query(db, "SELECT order_id FROM orders ORDER BY id"), (Rows{{"A"}, {"B"}}));
  EXPECT_EQ(file_text(log).find("order logger"), std::string::npos) << file_text(log);
}

// A lock that never goes bounds the drain; the debug log counts the orders
// that were not written, and the writer stops waiting.
TEST_F(OrderLoggerTest, ADrainThatRunsOutSaysHowManyOrdersWereLost) {
  const fs::path log = fresh_debug_log();
  sqlite3* other = locked_journal();
  auto logger = OrderLogger::start(db, writers).value();
  logger.log_orders("ACC", std::vector<Order>{order("A", 1), order("B", 1)});
  logger.log_orders("ACC", std::vector<Order>{order("C", 1)});

  EXPECT_EQ(writers.drain(std::chrono::milliseconds(300)), 3u);
  EXPECT_NE(file_text(log).find("order logger: 3 orders not written"), std::string::npos) << file_text(log);
  // The writer gave up the lock: the next drain does not wait for it.
  EXPECT_TRUE(eventually([&] { return writers.drain(std::chrono::milliseconds(0)) == 0; }));
  sqlite3_close(other);
}

TEST_F(OrderLoggerTest, AWriterThatCannotStartLeavesTheProgramRunning) {
  std::ofstream(root / "file") << "x";
  const fs::path log = root / "debug.log";
  init_debug_log(log.string());
  auto logger = OrderLogger::start(root / "file" / "orders.db");
  ASSERT_TRUE(logger.has_value());
  EXPECT_TRUE(eventually([&] {
    return file_text(log).find("order logger: Failed to create DB directory: Not a directory") !=
           std::string::npos;
  }));
  // The writer has ended; sends are dropped and never block.
  logger->log_orders("ACC", std::vector<Order>{order("A", 1)});
  logger->shutdown();
}

TEST(OrderDbPath, FollowsHomeOrTheWorkingDirectory) {
  const char* saved = std::getenv("HOME");
  const std::optional<std::string> home = saved ? std::optional<std::string>(saved) : std::nullopt;
  struct Case {
    std::optional<std::string> home;
    fs::path expected;
  };
  const Case cases[] = {
      {"/home/trader", "/home/trader/.local/share/talvex/orders.db"},
      {std::nullopt, "./.local/share/talvex/orders.db"},
      {"/home/\xff", "./.local/share/talvex/orders.db"},
  };
  for (const auto& [value, expected] : cases) {
    if (value) {
      setenv("HOME", value->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
    EXPECT_EQ(default_order_db_path(), expected) << value.value_or("(unset)");
  }
  if (home) {
    setenv("HOME", home->c_str(), 1);
  } else {
    unsetenv("HOME");
  }
}

}  // namespace
}  // namespace talvex
