// Rows per second the order journal writes, for messages of 1 and of 1,000
// orders: one transaction per message (what the writer thread does) against
// a commit per row (the baseline: in WAL mode every commit is one sync).
//
// The database lives in $TALVEX_BENCH_DIR, else the working directory: run
// it on the disk the journal really uses, since the sync cost is the point.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "journal/order_logger.h"

namespace talvex {
namespace {

namespace fs = std::filesystem;

std::vector<Order> sample_orders(size_t count) {
  std::vector<Order> orders(count);
  for (size_t i = 0; i < count; ++i) {
    Order& order = orders[i];
    order.account = "ACC-1";
    order.orderId = std::to_string(100000 + i);
    order.orderChainId = order.orderId;
    order.version = 1;
    order.type = "LIMIT";
    order.instrument = "AAPL";
    order.status = "WORKING";
    order.finalStatus = false;
    order.side = "BUY";
    order.tif = "DAY";
    OrderLeg leg;
    leg.instrument = "AAPL";
    leg.positionEffect = "OPEN";
    leg.price = 187.25;
    leg.quantity = 100;
    order.legs = std::vector<OrderLeg>{leg};
    order.issueTime = "2026-12-15T14:30:00Z";
    order.quantity = 100;
    order.limitPrice = 187.25;
    order.filledQuantity = 0;
    order.remainingQuantity = 100;
  }
  return orders;
}

// A fresh journal file for one benchmark run, removed afterwards.
class BenchJournal {
 public:
  BenchJournal() {
    const char* dir = std::getenv("TALVEX_BENCH_DIR");
    dir_ = fs::path(dir != nullptr ? dir : ".") / fmt::format("talvex-journal-bench-{}", ::getpid());
    fs::remove_all(dir_);
    auto journal = OrderJournal::open(dir_ / "orders.db");
    if (journal)
      journal_.emplace(std::move(*journal));
    else
      error_ = journal.error();
  }
  ~BenchJournal() { fs::remove_all(dir_); }

  OrderJournal* get() { return journal_ ? &*journal_ : nullptr; }
  const std::string& error() const { return error_; }

 private:
  fs::path dir_;
  std::optional<OrderJournal> journal_;
  std::string error_;
};

// Every iteration journals the same message again, as a broker re-sending its
// order list does: each row replaces the one of the same (order id, version).
void BM_OneTransactionPerMessage(benchmark::State& state) {
  BenchJournal journal;
  if (journal.get() == nullptr) return state.SkipWithError(journal.error().c_str());
  const SharedOrders orders = sample_orders(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    if (!journal.get()->write("ACC-1", orders)) return state.SkipWithError("write failed");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_CommitPerRow(benchmark::State& state) {
  BenchJournal journal;
  if (journal.get() == nullptr) return state.SkipWithError(journal.error().c_str());
  std::vector<SharedOrders> orders;
  for (Order& order : sample_orders(static_cast<size_t>(state.range(0))))
    orders.push_back({std::move(order)});
  for (auto _ : state) {
    for (const SharedOrders& one : orders) {
      if (!journal.get()->write("ACC-1", one)) return state.SkipWithError("write failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_OneTransactionPerMessage)->Arg(1)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CommitPerRow)->Arg(1)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace talvex

BENCHMARK_MAIN();
