// The "today" pop-up on a journal of 100,000 rows: load the day's fills of
// one account (its own read-only connection, a full scan of the table) and
// draw them; the target is 50 ms. Also the whole journal read back and
// written out as CSV, what `talvex-tui journal` does.
//
// The journal is written by the real writer, half DXtrade orders (three
// versions each) and half IBKR orders (a row per update, no times of their
// own), over a number of days: 100 (a busy trader's months) or 1 (the worst
// case, every row today). Rows are stamped with the day they belong to.
// It lives in $TALVEX_BENCH_DIR, else the working directory.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <date/date.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include "journal/journal_export.h"
#include "journal/journal_pnl.h"
#include "journal/journal_reader.h"
#include "journal/order_logger.h"
#include "journal/today_summary.h"
#include "popups/today_popup.h"

namespace talvex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kRows = 100'000;
const date::sys_days kLastDay = date::sys_days{date::year{2026} / 12 / 15};

// One order of the day in its successive versions: working, partly filled,
// filled; buys and sells alternate so that half the fills close a lot.
std::vector<Order> dxtrade_versions(int number, date::sys_seconds time) {
  Order order;
  order.account = "D-100";
  order.orderId = fmt::format("D{}", number);
  order.orderChainId = order.orderId;
  order.instrument = number % 3 == 0 ? "AAPL" : number % 3 == 1 ? "MSFT" : "TSLA";
  const double quantity = number % 2 == 0 ? 100 : -100;
  order.side = quantity > 0 ? "BUY" : "SELL";
  order.quantity = quantity;
  order.type = "LIMIT";
  order.limitPrice = 100 + number % 50;
  order.tif = "DAY";
  order.issueTime = date::format("%FT%TZ", time);
  std::vector<Order> versions;
  for (int version = 1; version <= 3; ++version) {
    order.version = version;
    order.status = version == 3 ? "FILLED" : "WORKING";
    order.filledQuantity = quantity * (version - 1) / 2;
    order.averagePrice = version > 1 ? std::optional(*order.limitPrice) : std::nullopt;
    order.transactionTime = date::format("%FT%TZ", time + std::chrono::seconds{version});
    versions.push_back(order);
  }
  return versions;
}

std::vector<Order> ibkr_updates(int number) {
  Order order;
  order.account = "U-200";
  order.orderId = fmt::format("{}", number);
  order.orderChainId = order.orderId;
  order.instrument = number % 2 == 0 ? "SPY" : "QQQ";
  order.side = number % 4 < 2 ? "BUY" : "SELL";
  order.quantity = 50;
  order.type = "LIMIT";
  order.limitPrice = 400 + number % 20;
  order.tif = "DAY";
  order.status = "SUBMITTED";
  Order filled = order;
  filled.status = "FILLED";
  filled.filledQuantity = 50;
  filled.averagePrice = order.limitPrice;
  return {order, filled};
}

// Each row logged a second after its order's time; an IBKR row (no time
// of its own) with the DXtrade row written just before it.
constexpr const char* kStampRows = R"sql(
BEGIN;
UPDATE orders SET logged_at = datetime(transaction_time, '+1 second') WHERE transaction_time IS NOT NULL;
UPDATE orders SET logged_at = (SELECT p.logged_at FROM orders p
                               WHERE p.id < orders.id AND p.transaction_time IS NOT NULL
                               ORDER BY p.id DESC LIMIT 1)
WHERE transaction_time IS NULL;
COMMIT;)sql";

// Writes the journal over `days` days ending on kLastDay, a trading session
// (14:30 to 21:00 UTC) a day.
std::string write_journal(const fs::path& path, int days) {
  auto journal = OrderJournal::open(path);
  if (!journal) return journal.error();
  const int rows_per_day = kRows / days;
  int number = 0;
  for (int day = 0; day < days; ++day) {
    const date::sys_seconds open = kLastDay - date::days{days - 1 - day} + 14h + 30min;
    for (int written = 0; written < rows_per_day; ++number) {
      const auto time = open + std::chrono::seconds{(int64_t{written} * 23400) / rows_per_day};
      const auto dxtrade = dxtrade_versions(number, time);
      const auto ibkr = ibkr_updates(number);
      if (!journal->write("D-100", dxtrade) || !journal->write("U-200", ibkr)) return "write failed";
      written += static_cast<int>(dxtrade.size() + ibkr.size());
    }
  }
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  const bool stamped = sqlite3_exec(db, kStampRows, nullptr, nullptr, nullptr) == SQLITE_OK;
  std::string error = stamped ? "" : sqlite3_errmsg(db);
  sqlite3_close(db);
  return error;
}

// The journals of this run, written once each and removed at the end.
class BenchJournals {
 public:
  BenchJournals() {
    const char* dir = std::getenv("TALVEX_BENCH_DIR");
    root_ = fs::path(dir != nullptr ? dir : ".") / fmt::format("talvex-today-bench-{}", ::getpid());
  }
  ~BenchJournals() {
    if (std::getenv("TALVEX_BENCH_KEEP") == nullptr) fs::remove_all(root_);
  }

  // The journal over `days` days; `error` is set when writing it failed.
  const fs::path& of(int days, std::string& error) {
    if (auto found = paths_.find(days); found != paths_.end()) return found->second;
    const fs::path path = root_ / fmt::format("orders-{}-days.db", days);
    error = write_journal(path, days);
    return paths_.emplace(days, path).first->second;
  }

 private:
  fs::path root_;
  std::map<int, fs::path> paths_;
};

const fs::path& journal_of(int days, std::string& error) {
  static BenchJournals journals;
  return journals.of(days, error);
}

const auto kNow = std::chrono::system_clock::time_point(kLastDay + 20h);

// Arguments: days the rows are spread over; 0 for the DXtrade account, 1 for IBKR.
void BM_LoadAndDrawToday(benchmark::State& state) {
  std::string error;
  const fs::path& path = journal_of(static_cast<int>(state.range(0)), error);
  if (!error.empty()) return state.SkipWithError(error.c_str());
  const std::string account = state.range(1) == 0 ? "D-100" : "U-200";
  ui::Buffer buffer(ui::Rect{0, 0, 160, 50});
  size_t fills = 0;
  for (auto _ : state) {
    const TodaySummary summary = load_today_summary(path, account, kNow);
    if (summary.notice) return state.SkipWithError(summary.notice->c_str());
    TodayPopupState scroll;
    render_today_popup(buffer, buffer.area(), summary, scroll);
    fills = summary.fills.size();
    benchmark::DoNotOptimize(buffer);
  }
  state.counters["fills"] = static_cast<double>(fills);
}

void BM_ExportAllAsCsv(benchmark::State& state) {
  std::string error;
  const fs::path& path = journal_of(static_cast<int>(state.range(0)), error);
  if (!error.empty()) return state.SkipWithError(error.c_str());
  size_t bytes = 0;
  for (auto _ : state) {
    auto orders = read_journal(path, JournalQuery{});
    if (!orders) return state.SkipWithError(orders.error().display().c_str());
    JournalReport report{std::move(*orders), {}};
    report.realized_pnl = fifo_realized_pnl(report.orders);
    bytes = format_csv(report).size();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

BENCHMARK(BM_LoadAndDrawToday)
    ->Args({100, 0})
    ->Args({100, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ExportAllAsCsv)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace talvex

BENCHMARK_MAIN();
