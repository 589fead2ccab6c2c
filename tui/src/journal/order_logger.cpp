#include "journal/order_logger.h"

#include <pthread.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "journal/order_json.h"
#include "log/debug_log.h"
#include "talvex/utf8.h"

namespace talvex {
namespace {

constexpr int kBusyTimeoutMs = 5000;
constexpr int kLongestLockPauseMs = 100;

constexpr const char* kCreateTable = R"sql(CREATE TABLE IF NOT EXISTS orders (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    logged_at TEXT NOT NULL DEFAULT (datetime('now')),
    account_id TEXT,
    order_id TEXT,
    order_chain_id TEXT,
    version INTEGER,
    instrument TEXT,
    side TEXT,
    order_type TEXT,
    status TEXT,
    final_status INTEGER,
    quantity REAL,
    limit_price REAL,
    average_price REAL,
    filled_quantity REAL,
    tif TEXT,
    issue_time TEXT,
    transaction_time TEXT,
    raw_json TEXT,
    UNIQUE(order_id, version)
))sql";

// The latest of a row's time texts, for reading back by date: the reader
// finds the rows of the selected days here, whatever order the clock wrote
// them in. Its expression is the reader's, word for word.
constexpr const char* kCreateTimeIndex = R"sql(CREATE INDEX IF NOT EXISTS orders_latest_time
    ON orders (max(coalesce(transaction_time, ''), coalesce(issue_time, ''), logged_at)))sql";

constexpr const char* kInsert = R"sql(INSERT OR REPLACE INTO orders (
    account_id, order_id, order_chain_id, version, instrument, side, order_type, status,
    final_status, quantity, limit_price, average_price, filled_quantity, tif, issue_time,
    transaction_time, raw_json
) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17))sql";

// Binds one parameter; an absent value binds NULL. Texts are bound without a
// copy: they outlive the statement's execution.
int bind_value(sqlite3_stmt* statement, int index, std::string_view text) {
  return sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}
int bind_value(sqlite3_stmt* statement, int index, const std::optional<std::string>& text) {
  return text ? bind_value(statement, index, std::string_view(*text)) : sqlite3_bind_null(statement, index);
}
int bind_value(sqlite3_stmt* statement, int index, const SmallText& text) {
  return text ? bind_value(statement, index, *text) : sqlite3_bind_null(statement, index);
}
int bind_value(sqlite3_stmt* statement, int index, const std::optional<int64_t>& number) {
  return number ? sqlite3_bind_int64(statement, index, *number) : sqlite3_bind_null(statement, index);
}
int bind_value(sqlite3_stmt* statement, int index, const std::optional<double>& number) {
  return number ? sqlite3_bind_double(statement, index, *number) : sqlite3_bind_null(statement, index);
}
int bind_value(sqlite3_stmt* statement, int index, const std::optional<bool>& flag) {
  return flag ? sqlite3_bind_int(statement, index, *flag ? 1 : 0) : sqlite3_bind_null(statement, index);
}

// Binds ?1, ?2, ... in order; stops at the first failure.
template <class... Values>
int bind_all(sqlite3_stmt* statement, const Values&... values) {
  int index = 0;
  int result = SQLITE_OK;
  ((result = result == SQLITE_OK ? bind_value(statement, ++index, values) : result), ...);
  return result;
}

std::string order_label(const Order& order) {
  return order.orderId.value_or("without id");
}

// The account a row belongs to: the one the order names (a login may trade
// several accounts, and an order can arrive around a switch), else the one
// it was reported under.
std::string_view journal_account(const Order& order, std::string_view reported_account) {
  if (order.account && !(*order.account).empty()) return *order.account;
  return reported_account;
}

// SQLite's busy handler while the writer runs: another connection holds the
// database; pause, growing, and try again unless told to stop waiting.
int wait_for_lock(void* stop_waiting, int attempts) {
  if (static_cast<const std::atomic<bool>*>(stop_waiting)->load()) return 0;
  const int pause_ms = std::min(1 << std::min(attempts, 7), kLongestLockPauseMs);
  std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
  return 1;
}

}  // namespace

std::filesystem::path default_order_db_path() {
  const char* home = std::getenv("HOME");
  const std::filesystem::path base = home != nullptr && is_valid_utf8(home) ? home : ".";
  return base / ".local" / "share" / "talvex" / "orders.db";
}

// ---------------------------------------------------------------------------
// OrderLogger

std::expected<OrderLogger, std::string> OrderLogger::start(const std::filesystem::path& db_path,
                                                           JournalWriters& writers) {
  auto [sender, receiver] = channel<LogEvent>();
  auto counted = writers.add();
  try {
    std::thread writer([db_path, receiver = std::move(receiver), counted]() mutable {
      auto ended = logger_thread(db_path, std::move(receiver), *counted);
      if (!ended) debug_write(fmt::format("order logger: {}", ended.error()));
      counted->ended();
    });
    pthread_setname_np(writer.native_handle(), "order-logger");
    writer.detach();
  } catch (const std::system_error& error) {
    counted->ended();
    return std::unexpected(fmt::format("Failed to spawn order-logger thread: {}", error.code().message()));
  }
  return OrderLogger(std::move(sender), std::move(counted));
}

void OrderLogger::log_orders(std::string_view account_id, const SharedOrders& orders) const {
  if (orders.empty()) return;
  // Counted before the send, so that the writer never counts off more than
  // was counted in.
  writer_->queued(orders.size());
  if (!sender_.send(LogEvent{LogEvent::Orders{std::string(account_id), orders}}))
    writer_->handled(orders.size());
}

void OrderLogger::shutdown() const {
  [[maybe_unused]] bool queued = sender_.send(LogEvent{LogEvent::Shutdown{}});
}

// ---------------------------------------------------------------------------
// OrderJournal

void OrderJournal::CloseDatabase::operator()(sqlite3* db) const {
  sqlite3_close_v2(db);
}
void OrderJournal::FinalizeStatement::operator()(sqlite3_stmt* statement) const {
  sqlite3_finalize(statement);
}

std::expected<OrderJournal, std::string> OrderJournal::open(const std::filesystem::path& db_path,
                                                            const std::atomic<bool>* stop_waiting) {
  if (db_path.has_parent_path()) {
    std::error_code error;
    std::filesystem::create_directories(db_path.parent_path(), error);
    if (error) return std::unexpected(fmt::format("Failed to create DB directory: {}", error.message()));
  }
  sqlite3* raw = nullptr;
  const int opened =
      sqlite3_open_v2(db_path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  std::unique_ptr<sqlite3, CloseDatabase> db(raw);
  if (opened != SQLITE_OK) {
    return std::unexpected(
        fmt::format("Failed to open orders DB: {}", db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(opened)));
  }
  if (stop_waiting != nullptr) {
    sqlite3_busy_handler(db.get(), wait_for_lock, const_cast<std::atomic<bool>*>(stop_waiting));
  } else {
    sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
  }
  // The writer only adds rows: a 256 KiB page cache writes as fast as
  // SQLite's default of 2 MB, which would otherwise stay on the heap for the
  // whole session. A refusal leaves the default, which works too.
  (void)sqlite3_exec(db.get(), "PRAGMA cache_size=-256;", nullptr, nullptr, nullptr);
  if (sqlite3_exec(db.get(), "PRAGMA journal_mode=WAL;", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return std::unexpected(fmt::format("Failed to set WAL mode: {}", sqlite3_errmsg(db.get())));
  }
  if (sqlite3_exec(db.get(), kCreateTable, nullptr, nullptr, nullptr) != SQLITE_OK) {
    return std::unexpected(fmt::format("Failed to create orders table: {}", sqlite3_errmsg(db.get())));
  }
  // Only speeds up reading back by date; the journal works without it.
  (void)sqlite3_exec(db.get(), kCreateTimeIndex, nullptr, nullptr, nullptr);
  return OrderJournal(std::move(db));
}

std::expected<void, std::string> OrderJournal::write(std::string_view account_id,
                                                     const SharedOrders& orders) {
  if (orders.empty()) return {};
  if (!insert_) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v3(db_.get(), kInsert, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) !=
        SQLITE_OK) {
      return std::unexpected(fmt::format("preparing the insert failed: {}; {} orders skipped",
                                         sqlite3_errmsg(db_.get()), orders.size()));
    }
    insert_.reset(statement);
  }
  if (sqlite3_exec(db_.get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return std::unexpected(fmt::format("starting a transaction failed: {}; {} orders skipped",
                                       sqlite3_errmsg(db_.get()), orders.size()));
  }
  auto written = write_transaction(account_id, orders);
  if (written) return {};
  // A failed transaction may have been rolled back whole, taking the orders
  // before the failure with it; written one by one, only the orders that
  // cannot be written are lost.
  return std::unexpected(
      fmt::format("{}; written one by one: {}", written.error(), write_one_by_one(account_id, orders)));
}

std::expected<void, std::string> OrderJournal::write_transaction(std::string_view account_id,
                                                                 const SharedOrders& orders) {
  for (const Order& order : orders) {
    if (auto inserted = insert(account_id, order); !inserted) {
      // Nothing of the message stays, so that writing it again adds no
      // second row of an order without version.
      if (!sqlite3_get_autocommit(db_.get())) sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
      return std::unexpected(fmt::format("order {} not written: {}", order_label(order), inserted.error()));
    }
  }
  return finish_transaction();
}

std::string OrderJournal::write_one_by_one(std::string_view account_id, const SharedOrders& orders) {
  std::vector<std::string> failures;
  for (const Order& order : orders) {
    if (auto inserted = insert(account_id, order); !inserted)
      failures.push_back(fmt::format("order {}: {}", order_label(order), inserted.error()));
  }
  if (failures.empty()) return fmt::format("all {} orders written", orders.size());
  return fmt::format("{} of {} orders lost: {}", failures.size(), orders.size(), fmt::join(failures, "; "));
}

std::expected<void, std::string> OrderJournal::insert(std::string_view account_id, const Order& order) {
  // A failing writer stores the empty text; the row is kept.
  const std::string raw_json = write_order_json(order).value_or("");
  sqlite3_stmt* statement = insert_.get();
  int result =
      bind_all(statement, journal_account(order, account_id), order.orderId, order.orderChainId,
               order.version, order.instrument, order.side, order.type, order.status, order.finalStatus,
               order.quantity, order.limitPrice, order.averagePrice, order.filledQuantity, order.tif,
               order.issueTime, order.transactionTime, std::string_view(raw_json));
  if (result == SQLITE_OK) result = sqlite3_step(statement);
  sqlite3_reset(statement);
  if (result != SQLITE_OK && result != SQLITE_DONE)
    return std::unexpected(std::string(sqlite3_errmsg(db_.get())));
  return {};
}

// Commits what was inserted. Some failures (disk full, I/O) make SQLite roll
// the whole transaction back on its own; then there is nothing to commit.
std::expected<void, std::string> OrderJournal::finish_transaction() {
  if (sqlite3_get_autocommit(db_.get()))
    return std::unexpected(std::string("the message's rows were rolled back"));
  if (sqlite3_exec(db_.get(), "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    std::string error =
        fmt::format("commit failed, the message's rows were rolled back: {}", sqlite3_errmsg(db_.get()));
    sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    return std::unexpected(std::move(error));
  }
  return {};
}

// ---------------------------------------------------------------------------
// The writer thread

std::expected<void, std::string> logger_thread(const std::filesystem::path& db_path,
                                               Receiver<LogEvent> receiver, JournalWriters::Writer& writer) {
  auto journal = OrderJournal::open(db_path, &writer.gave_up());
  if (!journal) return std::unexpected(journal.error());
  while (true) {
    auto event = receiver.recv();
    if (!event) return {};  // every sender is gone
    auto* orders = std::get_if<LogEvent::Orders>(&event->kind);
    if (orders == nullptr) return {};  // Shutdown
    auto written = journal->write(orders->account_id, orders->orders);
    // Once the drain has given up, it has counted these orders as lost
    // itself, and the program is ending.
    if (!written && !writer.gave_up()) debug_write(fmt::format("order logger: {}", written.error()));
    writer.handled(orders->orders.size());
  }
}

}  // namespace talvex
