// AppState::apply, one event kind at a time, on a state that looks like a
// busy session (a few accounts, 100 positions, 1,000 orders, 500 instruments).

#include <benchmark/benchmark.h>

#include "talvex/state.h"

namespace talvex {
namespace {

Account account(std::string id) {
  Account a;
  a.id = std::move(id);
  a.paper_money = true;
  return a;
}

// Ids run from 0 to count - 1, so two calls with the same count describe the same orders.
// Instruments repeat every 50: with 1,000 orders, each symbol has 20.
std::vector<Order> orders(int count) {
  std::vector<Order> list(count);
  for (int i = 0; i < count; ++i) {
    list[i].orderId = std::to_string(i);
    list[i].instrument = "SYM" + std::to_string(i % 50);
    list[i].limitPrice = 100.0 + i;
    list[i].quantity = 10;
    list[i].transactionTime = "2026-12-15T10:00:00Z";
  }
  return list;
}

// Keys depend only on the index, so a repeated call yields the same positions.
std::vector<Position> positions(int count) {
  std::vector<Position> list(count);
  for (int i = 0; i < count; ++i) {
    list[i].positionKey = PositionKey{std::to_string(i), "P" + std::to_string(i)};
    list[i].quantity = 100;
  }
  return list;
}

std::vector<Instrument> instruments(int count) {
  std::vector<Instrument> list(count);
  for (int i = 0; i < count; ++i) {
    list[i].id = std::to_string(i);
    list[i].symbol = "SYM" + std::to_string(i);
  }
  return list;
}

// Starting point of the benchmarks that need a filled state. Orders and positions belong to
// account A alone; B and C have none. Instruments SYM0 to SYM499 cover the 50 symbols the orders
// use.
AppState busy_state() {
  AppState state;
  state.apply(AccountsUpdated{{account("A"), account("B"), account("C")}, account("A")});
  state.apply(InstrumentsUpdated{instruments(500)});
  state.apply(PositionsUpdated{"A", positions(100)});
  state.apply(OrdersUpdated{"A", orders(1000)});
  return state;
}

// Times apply() for events that are costly to build. The event is moved into apply(), so each
// iteration needs a new one, made while the clock is paused. The state is kept between iterations:
// from the second one on, apply() meets what the same event left behind.
template <class MakeEvent>
void run(benchmark::State& bench, MakeEvent make_event) {
  AppState state = busy_state();
  for (auto _ : bench) {
    bench.PauseTiming();
    BrokerEvent event = make_event();
    bench.ResumeTiming();
    state.apply(std::move(event));
    benchmark::DoNotOptimize(state);
  }
  bench.SetItemsProcessed(bench.iterations());
}

void BM_Quote(benchmark::State& bench) {
  AppState state = busy_state();
  double price = 100;
  for (auto _ : bench) {
    state.apply(QuoteUpdated{{"SYM7", price, price + 0.01, price, 1}});
    price += 0.01;
  }
  bench.SetItemsProcessed(bench.iterations());
}
BENCHMARK(BM_Quote);

void BM_Metrics(benchmark::State& bench) {
  run(bench, [] {
    AccountMetrics metrics;
    metrics.equity = 1e5;
    return MetricsUpdated{"A", metrics};
  });
}
BENCHMARK(BM_Metrics);

// The list has the same ids and contents as the one busy_state() stored for account A, so this
// measures a repeated list rather than a first load.
void BM_Orders1000(benchmark::State& bench) {
  run(bench, [] { return OrdersUpdated{"A", orders(1000)}; });
}
BENCHMARK(BM_Orders1000);

void BM_Positions100(benchmark::State& bench) {
  run(bench, [] { return PositionsUpdated{"A", positions(100)}; });
}
BENCHMARK(BM_Positions100);

// Ids 0 to 9 are already among the 500 instruments in the state, so no new id arrives.
void BM_Instruments10(benchmark::State& bench) {
  run(bench, [] {
    auto list = instruments(10);
    return InstrumentsUpdated{std::move(list)};
  });
}
BENCHMARK(BM_Instruments10);

// A platform's whole instrument list arriving after connect.
void BM_Instruments5000IntoEmpty(benchmark::State& bench) {
  // State and event are both rebuilt with the clock paused, because a state kept from the previous
  // iteration would no longer be empty. Both are destroyed at the end of the body, after timing
  // has resumed.
  for (auto _ : bench) {
    bench.PauseTiming();
    AppState state;
    InstrumentsUpdated event{instruments(5000)};
    bench.ResumeTiming();
    state.apply(std::move(event));
    benchmark::DoNotOptimize(state);
  }
  bench.SetItemsProcessed(bench.iterations());
}
BENCHMARK(BM_Instruments5000IntoEmpty)->Unit(benchmark::kMicrosecond);

void BM_AccountSwitchedBackAndForth(benchmark::State& bench) {
  AppState state = busy_state();
  // The state starts with account A passed as the current one, so going to B first makes each
  // iteration a switch to the other account.
  bool to_b = true;
  for (auto _ : bench) {
    state.apply(AccountSwitched{to_b ? "B" : "A"});
    to_b = !to_b;
  }
  bench.SetItemsProcessed(bench.iterations());
}
BENCHMARK(BM_AccountSwitchedBackAndForth);

// The event carries no data set here, which makes this a reference for the cost of an apply() call
// itself.
void BM_Heartbeat(benchmark::State& bench) {
  AppState state = busy_state();
  for (auto _ : bench) state.apply(Heartbeat{});
  bench.SetItemsProcessed(bench.iterations());
}
BENCHMARK(BM_Heartbeat);

}  // namespace
}  // namespace talvex

BENCHMARK_MAIN();
