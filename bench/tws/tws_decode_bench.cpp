// TWS decoding throughput: open-order, order-status and tick-price messages
// per second through the frame splitter and the decoder, as the reader
// thread runs them.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "tws/decoder.h"
#include "tws/protocol.h"
#include "tws/wire.h"

namespace {

using talvex::tws::MessageBuilder;

constexpr int kServerVersion = talvex::tws::kMaxClientVersion;

// An open order as TWS sends it at the negotiated version, with its fields
// up to and past the order state.
std::string open_order_message(int order_id) {
  MessageBuilder m;
  m.add(talvex::tws::in::kOpenOrder).add(order_id);
  m.add(265598)
      .add("AAPL")
      .add("STK")
      .add("")
      .add(0.0)
      .add("")
      .add("")
      .add("SMART")
      .add("USD")
      .add("AAPL")
      .add("NMS");
  m.add("BUY").add(100.0).add("LMT").add(187.25).add("").add("GTC").add("").add("DU123").add("").add(0).add(
      "");
  m.add(2001).add(int64_t{1234567890});
  for (int i = 0; i < 32; ++i) m.add(i == 14 ? "-1" : "");  // outside RTH .. NBBO price cap
  m.add(0).add(0);                                          // parent id, trigger method
  m.add("").add(0).add("").add("").add(0).add("");          // volatility section
  m.add("").add("").add("").add("").add("");                // trail, basis points, combo description
  m.add(0).add(0).add(0);                                   // combo legs, order combo legs, routing params
  m.add("").add("").add("");                                // scale
  m.add("").add(0).add("").add("").add(0).add(0);  // hedge, opt out, clearing, not held, delta neutral
  m.add("").add(0).add(0).add("Submitted");        // algo, solicited, what-if, status
  for (int i = 0; i < 40; ++i) m.add("");          // the order state's margins and the rest
  return m.frame();
}

std::string order_status_message(int order_id) {
  MessageBuilder m;
  m.add(talvex::tws::in::kOrderStatus).add(order_id).add("Submitted").add(40.0).add(60.0).add(187.2);
  m.add(int64_t{1234567890}).add(0).add(187.2).add(2001).add("").add(0.0);
  return m.frame();
}

// A bid, ask or last tick of a market data line, as TWS sends it.
std::string tick_price_message(int ticker_id, int tick_type) {
  MessageBuilder m;
  m.add(talvex::tws::in::kTickPrice).add(6).add(ticker_id).add(tick_type).add(248.75).add(100).add(0);
  return m.frame();
}

void decode_stream(benchmark::State& state, const std::string& stream, int messages) {
  for (auto _ : state) {
    talvex::tws::FrameSplitter splitter;
    splitter.feed(stream);
    while (true) {
      auto payload = splitter.next();
      if (!payload || !*payload) break;
      auto decoded = talvex::tws::decode_message(**payload, kServerVersion);
      if (!decoded || !*decoded) {
        state.SkipWithError("a benchmark message did not decode");
        return;
      }
      benchmark::DoNotOptimize(decoded);
    }
  }
  state.SetItemsProcessed(state.iterations() * messages);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream.size()));
}

void BM_DecodeOpenOrders(benchmark::State& state) {
  std::string stream;
  for (int i = 0; i < 1000; ++i) stream += open_order_message(i);
  decode_stream(state, stream, 1000);
}
BENCHMARK(BM_DecodeOpenOrders);

void BM_DecodeOrderStatuses(benchmark::State& state) {
  std::string stream;
  for (int i = 0; i < 1000; ++i) stream += order_status_message(i);
  decode_stream(state, stream, 1000);
}
BENCHMARK(BM_DecodeOrderStatuses);

void BM_DecodeTickPrices(benchmark::State& state) {
  constexpr int kTickTypes[] = {1, 2, 4};
  std::string stream;
  for (int i = 0; i < 1000; ++i) stream += tick_price_message(90'000'000 + i % 2, kTickTypes[i % 3]);
  decode_stream(state, stream, 1000);
}
BENCHMARK(BM_DecodeTickPrices);

}  // namespace

BENCHMARK_MAIN();
