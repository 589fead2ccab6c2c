// One pass of the dashboard's draw work on a busy session: 100 positions
// and 1,000 or 10,000 session orders, drawn into a 120×40 buffer.
//
// "unchanged" passes redraw a session whose orders did not change since the
// last pass; "changed" passes follow a pass in which one order changed, so
// the orders' derived views (newest-first rows, realized P&L) are rebuilt.
//
// "quote frame" passes are what the terminal does for one quote of the
// active symbol: draw (the whole screen, or only the quote line), compare
// with the screen and build the bytes for TERM=linux; the counter
// bytes_per_frame is what one write() carries.

#include <benchmark/benchmark.h>

#include <curses.h>
#include <term.h>
#include <unistd.h>

#include <array>

#include <fmt/format.h>

#include "app/app.h"
#include "dashboard/render.h"
#include "term/frame_writer.h"
#include "ui/buffer.h"

namespace talvex {
namespace {

constexpr const char* kSymbols[] = {"AAPL", "MSFT", "TSLA", "NVDA", "AMZN", "SPY", "QQQ", "META"};

Order session_order(int i) {
  Order order;
  order.orderId = std::to_string(100000 + i);
  order.instrument = kSymbols[i % 8];
  order.side = i % 2 == 0 ? "BUY" : "SELL";
  order.type = "LIMIT";
  order.quantity = 10 + i % 7;
  order.limitPrice = 100.0 + (i % 100) * 0.25;
  // Every third order is a filled opening or closing order, so the realized
  // P&L has lots to match; the rest are resting.
  if (i % 3 == 0) {
    order.status = "FILLED";
    order.filledQuantity = order.quantity;
    order.averagePrice = order.limitPrice;
    order.legs = std::vector<OrderLeg>{OrderLeg{}};
    order.legs->front().positionEffect = i % 2 == 0 ? "OPENING" : "CLOSING";
  } else {
    order.status = "WORKING";
  }
  order.transactionTime = fmt::format("2026-12-15T{:02}:{:02}:{:02}.{:03}Z", 9 + i / 360000 % 8,
                                      i / 6000 % 60, i / 100 % 60, i % 1000);
  return order;
}

std::unique_ptr<App> busy_app(int order_count) {
  auto app = std::make_unique<App>(Config{});
  Account paper;
  paper.id = "P1001";
  paper.paper_money = true;
  app->session.connection.emplace(BrokerType::DxTrade, AppState{});
  app->session.connection->state.apply(AccountsUpdated{{paper}, paper});
  AccountMetrics metrics;
  metrics.equity = 100000;
  metrics.stockBuyingPower = 200000;
  metrics.openPl = 12.5;
  app->session.connection->state.apply(MetricsUpdated{"P1001", metrics});
  std::vector<Position> positions(100);
  for (int i = 0; i < 100; ++i) {
    positions[i].symbol = fmt::format("S{:03}", i);
    positions[i].quantity = i % 2 == 0 ? 100 : -50;
    positions[i].cost = 1000.0 + i;
    positions[i].costBasis = 10.0 + i;
  }
  app->session.connection->state.apply(PositionsUpdated{"P1001", std::move(positions)});
  app->session.connection->state.apply(QuoteUpdated{PriceQuote{"S000", 99.5, 100.0, 99.75, std::nullopt}});
  app->session.connection->active_symbol = "S000";
  for (int i = 0; i < order_count; ++i) {
    const Order order = session_order(i);
    app->session.connection->orders.insert_or_assign(std::string(*order.orderId), order);
  }
  app->view.orders_focus = true;
  app->view.orders_table.select(5);
  app->view.status = "Connected to dxTrade";
  return app;
}

// render blanks what it draws: the buffer is not reset first.
void draw(App& app, ui::Buffer& buffer) {
  render(buffer, buffer.area(), app.session, app.view);
  benchmark::DoNotOptimize(buffer);
}

void BM_DrawPassUnchanged(benchmark::State& bench) {
  auto app = busy_app(static_cast<int>(bench.range(0)));
  ui::Buffer buffer(ui::Rect{0, 0, 120, 40});
  draw(*app, buffer);
  for (auto _ : bench) draw(*app, buffer);
}
BENCHMARK(BM_DrawPassUnchanged)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_DrawPassOneOrderChanged(benchmark::State& bench) {
  const int count = static_cast<int>(bench.range(0));
  auto app = busy_app(count);
  ui::Buffer buffer(ui::Rect{0, 0, 120, 40});
  Order changing = session_order(count / 2);
  int step = 0;
  for (auto _ : bench) {
    changing.filledQuantity = ++step % 5;
    app->session.connection->orders.insert_or_assign(std::string(*changing.orderId), changing);
    draw(*app, buffer);
  }
}
BENCHMARK(BM_DrawPassOneOrderChanged)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The two derived views alone, rebuilt after a change.
void BM_OrderViewsRebuilt(benchmark::State& bench) {
  auto app = busy_app(static_cast<int>(bench.range(0)));
  const std::string key = app->session.connection->orders.begin()->first;
  // Two versions of one order, stored in turn: each store is a change.
  std::array<Order, 2> versions{*app->session.connection->orders.begin()->second, *app->session.connection->orders.begin()->second};
  versions[1].version = versions[0].version.value_or(0) + 1;
  size_t turn = 0;
  for (auto _ : bench) {
    app->session.connection->orders.insert_or_assign(key, versions[++turn % 2]);
    benchmark::DoNotOptimize(app->session.connection->orders.newest_first().data());
    benchmark::DoNotOptimize(app->session.connection->orders.realized().size());
  }
}
BENCHMARK(BM_OrderViewsRebuilt)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The screen's strings of the Linux console, as the terminal would use them.
term::Capabilities linux_console() {
  int error = 0;
  setupterm(const_cast<char*>("linux"), STDOUT_FILENO, &error);
  return term::Capabilities::from_terminfo();
}

void quote_frames(benchmark::State& bench, Damage damage) {
  auto app = busy_app(static_cast<int>(bench.range(0)));
  const ui::Rect area{0, 0, 120, 40};
  ui::Buffer frame(area);
  ui::Buffer shown(area);
  term::FrameWriter writer(linux_console());
  std::string bytes;
  render(frame, area, app->session, app->view);
  writer.present(shown, frame, area, bytes);
  size_t written = 0;
  double bid = 99.5;
  for (auto _ : bench) {
    bid += 0.01;
    app->session.connection->state.apply(QuoteUpdated{PriceQuote{"S000", bid, bid + 0.5, std::nullopt, std::nullopt}});
    const ui::Rect drawn = render(frame, area, app->session, app->view, damage);
    bytes.clear();
    writer.present(shown, frame, drawn, bytes);
    written += bytes.size();
    benchmark::DoNotOptimize(bytes.data());
  }
  bench.counters["bytes_per_frame"] =
      benchmark::Counter(static_cast<double>(written), benchmark::Counter::kAvgIterations);
}

void BM_QuoteFrameWholeRedraw(benchmark::State& bench) {
  quote_frames(bench, Damage::all());
}
BENCHMARK(BM_QuoteFrameWholeRedraw)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_QuoteFrameQuoteLineOnly(benchmark::State& bench) {
  quote_frames(bench, Damage{Region::Quote});
}
BENCHMARK(BM_QuoteFrameQuoteLineOnly)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace talvex

BENCHMARK_MAIN();
