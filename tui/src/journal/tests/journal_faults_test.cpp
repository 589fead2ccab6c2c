// The order journal on a hostile disk: a read-only data directory, a
// database another process holds locked, a disk that fills up. The writer
// reports each failure in the debug log, waits out a lock, the caller never
// blocks, and every order that could be written is in the file.

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "child_process.h"
#include "journal/order_logger.h"
#include "journal_read.h"
#include "log/debug_log.h"
#include "test_util.h"

namespace talvex {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using faults::eventually;
using faults::journalled_ids;
using faults::read_file;

// Drives the journal's writer through three kinds of disk trouble and checks what ends up in the
// database and in the debug log. The two tests that need a special mount run in a child: one
// callback prepares the disk, a second makes the checks, and both return an empty string on
// success or the reason as text. Logging an order only queues it for the writer, so the tests poll
// the database and the log until the expected state appears. The fixture points the debug log at a
// file in its own directory, and counting "order logger: " there shows whether a failure was
// reported.
size_t count_of(const std::string& text, std::string_view part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Ids run from "prefix-0" upwards and the version is fixed at 1, so a prefix must not be reused
// within one database: a row with the same id and version replaces the earlier one. Padding widens
// the instrument with spaces to make each row take more room on disk.
std::vector<Order> orders_named(std::string_view prefix, int count, size_t padding = 0) {
  std::vector<Order> orders;
  for (int i = 0; i < count; ++i) {
    Order order;
    order.orderId = fmt::format("{}-{}", prefix, i);
    order.version = 1;
    order.instrument = "AAPL" + std::string(padding, ' ');
    order.status = "WORKING";
    orders.push_back(std::move(order));
  }
  return orders;
}

// Dereferences each order's id, so the orders must all carry one. An empty list counts as present.
bool has_all(const std::set<std::string>& ids, const std::vector<Order>& orders) {
  for (const Order& order : orders)
    if (!ids.contains(std::string(*order.orderId))) return false;
  return true;
}

// Gives each test its own directory and debug log. The process id keeps parallel test processes
// apart, the serial number the tests within one process.
class JournalFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / fmt::format("talvex-journal-faults-{}-{}", ::getpid(), ++serial_);
    fs::create_directories(dir_);
    log_ = dir_ / "debug.log";
    init_debug_log(log_.string());
  }
  void TearDown() override {
    // With an error code remove_all reports a failure instead of throwing, so a failed clean-up
    // does not fail the test.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // Reads the file anew at every call, which is what lets a polling condition see lines the writer
  // adds later.
  std::string log() const { return read_file(log_); }

  // Static because GoogleTest builds a new fixture object for every test; a plain member would
  // start from 0 each time.
  static inline int serial_ = 0;
  fs::path dir_;
  fs::path log_;
};

TEST_F(JournalFaults, ReadOnlyDataDirectoryIsReportedAndKeepsEarlierRows) {
  const std::string data = (dir_ / "data").string();
  fs::create_directories(data);
  // The directory "fresh" never exists, so this path fails when the writer tries to create it. The
  // other path already has its directory and two rows.
  const fs::path fresh = fs::path(data) / "fresh" / "orders.db";
  const fs::path kept = fs::path(data) / "orders.db";
  // Root ignores permission bits: only a read-only mount makes the
  // directory read-only for everybody.
  auto outcome = faults::run_in_child(
      [&] {
        // Mounted before anything is written: files put in the directory earlier would be hidden
        // under the mount.
        if (auto reason = faults::small_tmpfs(data, "1m"); !reason.empty()) return reason;
        {
          // The inner scope closes the journal before the remount, which the kernel refuses as
          // busy while a file on the mount is open for writing.
          auto journal = OrderJournal::open(kept);
          if (!journal || !journal->write("A1", orders_named("before", 2)))
            return std::string("cannot write the first rows");
        }
        if (::mount(nullptr, data.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
          return fmt::format("cannot remount read-only: {}", std::strerror(errno));
        return std::string();
      },
      [&]() -> std::string {
        for (const fs::path& path : {fresh, kept}) {
          // Counted before the writer starts, so that the second path waits for a report of its
          // own and is not satisfied by the one from the first.
          const size_t reported = count_of(log(), "order logger: ");
          auto logger = OrderLogger::start(path);
          if (!logger) return "the writer did not start: " + logger.error();
          logger->log_orders("A1", orders_named("after", 3));
          logger->log_orders("A1", orders_named("later", 1));
          if (!eventually([&] { return count_of(log(), "order logger: ") > reported; }))
            return fmt::format("no failure reported for {}; log:\n{}", path.string(), log());
        }
        if (log().find("order logger: Failed to create DB directory: Read-only file system") ==
            std::string::npos)
          return "the directory failure is not named; log:\n" + log();
        auto ids = journalled_ids(kept, true);
        // Compares the whole set: the two early rows survive, and neither "after" nor "later" has
        // got in.
        if (ids != std::set<std::string>{"before-0", "before-1"})
          return fmt::format("rows after the failure: {}", fmt::join(ids, ", "));
        return "";
      });
  EXPECT_CHILD_PASSES(outcome);
}

TEST_F(JournalFaults, LockedDatabaseWaitsForTheLockHoweverLongItIsHeld) {
  const fs::path db_path = dir_ / "orders.db";
  auto logger = OrderLogger::start(db_path);
  ASSERT_TRUE(logger);
  auto first = orders_named("first", 1);
  logger->log_orders("A1", first);
  // Makes sure the database and its table exist before the second connection opens the file and
  // locks it.
  ASSERT_TRUE(eventually([&] { return has_all(journalled_ids(db_path), first); }));

  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(db_path.c_str(), &other), SQLITE_OK);
  auto hold = [&] {
    // The journal is in WAL mode, where an exclusive transaction keeps out other writers but not
    // readers. That is why the ids can still be read while the lock is held.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  };
  auto release = [&] { ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK); };

  // Held for a moment, well inside the busy time-out: the rows wait, then
  // are written.
  hold();
  auto waiting = orders_named("waiting", 3);
  logger->log_orders("A1", waiting);
  std::this_thread::sleep_for(1500ms);  // the other process's transaction
  EXPECT_FALSE(has_all(journalled_ids(db_path), waiting));
  release();
  EXPECT_TRUE(eventually([&] { return has_all(journalled_ids(db_path), waiting); }));

  // Held past SQLite's busy time-out: the rows still wait for the lock,
  // nothing is skipped or reported, and the next message follows them.
  hold();
  auto blocked = orders_named("blocked", 2);
  logger->log_orders("A1", blocked);
  auto after = orders_named("after", 2);
  logger->log_orders("A1", after);
  // 6.5 s outlasts the busy time-out of 5 s, so a single busy wait cannot carry the rows over.
  std::this_thread::sleep_for(6500ms);  // the other process's transaction
  EXPECT_FALSE(has_all(journalled_ids(db_path), blocked));
  release();
  EXPECT_TRUE(eventually([&] { return has_all(journalled_ids(db_path), blocked); }));
  EXPECT_TRUE(eventually([&] { return has_all(journalled_ids(db_path), after); }));
  EXPECT_EQ(log().find("order logger: "), std::string::npos) << log();
  sqlite3_close(other);
}

TEST_F(JournalFaults, FullDiskLosesOnlyTheOrdersThatDidNotFit) {
  const std::string data = (dir_ / "data").string();
  fs::create_directories(data);
  const fs::path db_path = fs::path(data) / "orders.db";
  const fs::path filler = fs::path(data) / "filler";
  auto outcome = faults::run_in_child(
      [&] { return faults::small_tmpfs(data, "512k"); },
      [&]() -> std::string {
        // Takes 96 of the 512 KiB in advance; deleting this file later is how the test makes room.
        // The temporary stream closes at the end of the statement, so the space is used before the
        // writer starts.
        std::ofstream(filler) << std::string(96 * 1024, 'x');
        auto logger = OrderLogger::start(db_path);
        if (!logger) return "the writer did not start: " + logger.error();
        std::vector<Order> written;
        std::vector<Order> last;
        size_t failures = 0;
        // Sends one message at a time and waits for its outcome, so a failure belongs to the
        // message in `last`. The limit is far beyond the disk: 400 messages of 20 instruments with
        // 404 characters each are over 3 MB.
        for (int message = 0; message < 400 && failures == 0; ++message) {
          last = orders_named(fmt::format("m{}", message), 20, 400);
          logger->log_orders("A1", last);
          bool settled = eventually([&] {
            // Also sets the outer variable, which ends the loop and decides below whether the
            // message counts as written.
            failures = count_of(log(), "order logger: ");
            return failures > 0 || has_all(journalled_ids(db_path), last);
          });
          if (!settled) return fmt::format("message {} neither written nor reported", message);
          // The failing message stays out of `written`, because some of its orders may have fitted
          // and others not.
          if (failures == 0) written.insert(written.end(), last.begin(), last.end());
        }
        if (failures == 0) return "the disk never filled";
        if (log().find("full") == std::string::npos || log().find(" of 20 orders lost") == std::string::npos)
          return "the failure does not say the disk is full and what was lost:\n" + log();
        // Every message before the full disk is there, whole; of the one that
        // did not fit, only what fitted on its own.
        std::set<std::string> expected;
        for (const Order& order : written) expected.emplace(*order.orderId);
        std::set<std::string> possible = expected;
        for (const Order& order : last) possible.emplace(*order.orderId);
        const auto ids = journalled_ids(db_path);
        // The rows must contain all of `expected` and nothing outside `possible`. If messages 0 to
        // 4 were written and 5 failed, that means the first 100 ids plus any of the last 20.
        // std::includes needs sorted ranges, which the sets provide.
        if (!std::includes(ids.begin(), ids.end(), expected.begin(), expected.end()) ||
            !std::includes(possible.begin(), possible.end(), ids.begin(), ids.end()))
          return fmt::format("rows differ from the messages written: {} rows, {} expected",
                             journalled_ids(db_path).size(), expected.size());
        // Room again: the writer carries on.
        fs::remove(filler);
        auto later = orders_named("after-room", 2);
        // Goes through the same logger, so its writer must have outlived the failure.
        logger->log_orders("A1", later);
        if (!eventually([&] { return has_all(journalled_ids(db_path), later); }))
          return "nothing written after room was made; log:\n" + log();
        return "";
      },
      120s);
  EXPECT_CHILD_PASSES(outcome);
}

}  // namespace
}  // namespace talvex
