#pragma once
// The order journal: every order list the terminal sees, pushed by the
// broker or fetched on request, goes into a local SQLite database that keeps
// the order history across runs. One background thread ("order-logger")
// owns the database; the main thread only queues a message that shares the
// orders' immutable copies, which never blocks. Each row is journalled under
// the account its order names.
//
// What is queued is not lost when the program ends: every writer counts in
// a JournalWriters registry, which the ways out of the program drain. A
// database another connection holds locked is waited for as long as the
// writer runs, until a drain gives up.
//
// Table `orders` holds one row per (order_id, version): a newer copy of the
// same order version replaces the row (new id, fresh logged_at). Orders
// without an order id or a version never replace anything (SQLite treats
// NULLs in a UNIQUE constraint as distinct), so each write adds a row.

#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "journal/journal_writers.h"
#include "talvex/channel.h"
#include "talvex/shared_orders.h"
#include "talvex/types.h"

struct sqlite3;
struct sqlite3_stmt;

namespace talvex {

// One message to the journal writer.
struct LogEvent {
  // Journal these orders (shared, never changed); each under the account
  // it names, under `account_id` (the account they were reported for) when
  // it names none.
  struct Orders {
    std::string account_id;
    SharedOrders orders;
  };
  // Stop the writer; messages queued after it are discarded.
  struct Shutdown {};

  std::variant<Orders, Shutdown> kind;
};

// $HOME/.local/share/talvex/orders.db, below the working directory (".")
// when HOME is unset or not valid UTF-8.
std::filesystem::path default_order_db_path();

// The main thread's handle to a running journal writer: the sending end of
// its queue. Dropping it closes the queue, which also ends the writer.
class OrderLogger {
 public:
  // Starts the writer thread on `db_path`, counted in `writers`, and
  // detaches it. Fails only when the thread cannot be started: "Failed to
  // spawn order-logger thread: {}". The writer's own failures (directory,
  // open, WAL, table, inserts) go to the debug log.
  static std::expected<OrderLogger, std::string> start(const std::filesystem::path& db_path,
                                                       JournalWriters& writers = JournalWriters::process());

  OrderLogger(OrderLogger&&) noexcept = default;
  OrderLogger& operator=(OrderLogger&&) noexcept = default;
  OrderLogger(const OrderLogger&) = delete;
  OrderLogger& operator=(const OrderLogger&) = delete;

  // Queues one message for the writer that shares the orders; an empty list
  // sends nothing. Each order is journalled under the account it names;
  // `account_id`, the account the orders were reported for, stands in for
  // an order that names none. Once the writer has ended the message is
  // dropped silently.
  void log_orders(std::string_view account_id, const SharedOrders& orders) const;

  // Asks the writer to stop once the messages queued before are written.
  void shutdown() const;

 private:
  OrderLogger(Sender<LogEvent> sender, std::shared_ptr<JournalWriters::Writer> writer)
      : sender_(std::move(sender)), writer_(std::move(writer)) {}

  Sender<LogEvent> sender_;
  std::shared_ptr<JournalWriters::Writer> writer_;
};

// The journal database: one connection, the table, and the insert statement,
// prepared once and reused.
class OrderJournal {
 public:
  // Creates the parent directories, opens (or creates) the file, switches
  // to WAL and creates the table if missing. Fails with "Failed to create
  // DB directory: {}", "Failed to open orders DB: {}", "Failed to set WAL
  // mode: {}" or "Failed to create orders table: {}".
  //
  // A lock another connection holds is waited for: without `stop_waiting`,
  // up to SQLite's busy time-out of 5000 ms; with it, until the lock goes or
  // the flag is set (pauses of 1 ms, doubling up to 100 ms). The flag must
  // outlive the journal.
  static std::expected<OrderJournal, std::string> open(const std::filesystem::path& db_path,
                                                       const std::atomic<bool>* stop_waiting = nullptr);

  // Writes one row per order, in list order, inside one transaction (one
  // sync per message, not per order). When that transaction fails, the
  // orders are written again one by one, so that only those the database
  // refuses are lost; the error then says how many were lost and why. When
  // the transaction cannot even start (the database stays locked past the
  // wait that open() set), the message is skipped.
  std::expected<void, std::string> write(std::string_view account_id, const SharedOrders& orders);

 private:
  struct CloseDatabase {
    void operator()(sqlite3* db) const;
  };
  struct FinalizeStatement {
    void operator()(sqlite3_stmt* statement) const;
  };

  explicit OrderJournal(std::unique_ptr<sqlite3, CloseDatabase> db) : db_(std::move(db)) {}

  // The orders inside the open transaction, committed; on failure nothing
  // of them is left.
  std::expected<void, std::string> write_transaction(std::string_view account_id, const SharedOrders& orders);
  // Each order in a transaction of its own; says what was lost and why.
  std::string write_one_by_one(std::string_view account_id, const SharedOrders& orders);
  std::expected<void, std::string> insert(std::string_view account_id, const Order& order);
  std::expected<void, std::string> finish_transaction();

  // The database is declared first so that it closes after the statement.
  std::unique_ptr<sqlite3, CloseDatabase> db_;
  std::unique_ptr<sqlite3_stmt, FinalizeStatement> insert_;
};

// The writer thread's body: opens the journal, then writes every Orders
// message until Shutdown arrives or every sender is gone, counting each off
// in `writer` once written or lost. It waits for a locked database until
// the writer's registry gives up. Insert failures go to the debug log and
// the loop goes on; the error is the start-up failure text.
std::expected<void, std::string> logger_thread(const std::filesystem::path& db_path,
                                               Receiver<LogEvent> receiver, JournalWriters::Writer& writer);

}  // namespace talvex
