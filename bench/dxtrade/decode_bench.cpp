// Decoding throughput of the push channel: frames in, broker events out.
// Each case reports messages/s (items) and MB/s (bytes) so it can be read
// next to the plain nlohmann::json parse of the same bytes. BM_HeapPerOrder
// reports what one decoded order holds on the heap.

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "push_decoder.h"

namespace {

using talvex::Json;

std::string message(std::string_view json) {
  return fmt::format("{}|{}", json.size(), json);
}

std::string quote_json(int n) {
  return fmt::format(
      R"({{"accountId":null,"body":[{{"ask":{:.2f},"bid":{:.2f},"date":17000000{:05d},"markPrice":{:.2f},)"
      R"("symbol":"SYM{}"}}],"type":"QUOTE"}})",
      100.5 + n, 100.25 + n, n, 100.375 + n, n % 7);
}

std::string order_json(int n) {
  return fmt::format(
      R"({{"account":"P1001","orderId":{0},"orderCode":"OC{0}","version":3,"clientOrderId":"gwt-uid-{1}-x",)"
      R"("actionCode":"NEW","legCount":1,"type":"LIMIT","instrument":"AAPL","status":"WORKING","finalStatus":false,)"
      R"("side":"BUY","tif":"DAY","legs":[{{"instrument":"AAPL","positionEffect":"OPENING","price":189.5,)"
      R"("legRatio":1,"quantity":10,"filledQuantity":0,"remainingQuantity":10,"averagePrice":0}}],)"
      R"("orderChainId":{0},"quantity":10,"limitPrice":189.5,"averagePrice":0,"filledQuantity":0,)"
      R"("remainingQuantity":10,"timeInForce":"DAY","createdTime":1700000000000,"modifiedTime":1700000001000}})",
      100000 + n, 1000 + n % 9000);
}

std::string orders_envelope(int count) {
  std::string body = "[";
  for (int i = 0; i < count; ++i) body += (i ? "," : "") + order_json(i);
  body += "]";
  return fmt::format(R"({{"accountId":"P1001","body":{},"type":"ORDERS"}})", body);
}

// Decodes `frame` into events, `messages` counted per iteration.
void decode(benchmark::State& state, const std::string& frame, int64_t messages) {
  size_t events = 0;
  for (auto _ : state) {
    auto decoded = talvex::dxtrade::parse_atmosphere_frame(frame);
    for (auto& m : decoded.messages) events += talvex::dxtrade::into_broker_events(std::move(m)).size();
    benchmark::DoNotOptimize(events);
  }
  state.SetItemsProcessed(state.iterations() * messages);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frame.size()));
}

// The baseline: nlohmann::json::parse of the JSON texts of the same frame.
void parse_plain(benchmark::State& state, const std::vector<std::string>& jsons, int64_t bytes) {
  for (auto _ : state) {
    for (const auto& json : jsons) benchmark::DoNotOptimize(Json::parse(json));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(jsons.size()));
  state.SetBytesProcessed(state.iterations() * bytes);
}

void BM_DecodeOneQuoteFrame(benchmark::State& state) {
  decode(state, message(quote_json(1)), 1);
}
// The core reader's parse (it marks duplicated keys), which decoding uses.
void BM_MarkingParseOneQuoteFrame(benchmark::State& state) {
  std::string json = quote_json(1);
  for (auto _ : state) benchmark::DoNotOptimize(talvex::parse_json(json));
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(message(json).size()));
}
void BM_PlainParseOneQuoteFrame(benchmark::State& state) {
  std::string json = quote_json(1);
  parse_plain(state, {json}, static_cast<int64_t>(message(json).size()));
}

std::vector<std::string> fifty_quotes() {
  std::vector<std::string> jsons;
  for (int i = 0; i < 50; ++i) jsons.push_back(quote_json(i));
  return jsons;
}

void BM_DecodeFiftyQuoteFrame(benchmark::State& state) {
  std::string frame;
  for (const auto& json : fifty_quotes()) frame += message(json);
  decode(state, frame, 50);
}
void BM_PlainParseFiftyQuoteFrame(benchmark::State& state) {
  auto jsons = fifty_quotes();
  int64_t bytes = 0;
  for (const auto& json : jsons) bytes += static_cast<int64_t>(message(json).size());
  parse_plain(state, jsons, bytes);
}

void BM_DecodeOrders200(benchmark::State& state) {
  decode(state, message(orders_envelope(200)), 1);
}
// The general reader of the same message, which decoding used before plain
// ORDERS envelopes were read without a JSON tree: the whole tree, then the
// records.
void BM_GeneralDecodeOrders200(benchmark::State& state) {
  std::string json = orders_envelope(200);
  size_t events = 0;
  for (auto _ : state) {
    auto parsed = talvex::parse_json(json);
    talvex::dxtrade::WsEnvelope envelope{.type = "ORDERS",
                                         .accountId = std::move((*parsed)["accountId"]),
                                         .body = std::move((*parsed)["body"])};
    events += talvex::dxtrade::into_broker_events(std::move(envelope).into_message()).size();
    benchmark::DoNotOptimize(events);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(message(json).size()));
}
void BM_PlainParseOrders200(benchmark::State& state) {
  std::string json = orders_envelope(200);
  parse_plain(state, {json}, static_cast<int64_t>(message(json).size()));
}

// The heap one order of a push holds once decoded: its shared copy with
// everything it owns (the session's map and the broker's list share it).
// glibc's count of the bytes in use, before and after, over 10,000 orders.
void BM_HeapPerOrder(benchmark::State& state) {
  constexpr int kOrders = 10'000;
  const std::string frame = message(orders_envelope(kOrders));
  double per_order = 0;
  for (auto _ : state) {
    const size_t before = mallinfo2().uordblks;
    auto decoded = talvex::dxtrade::parse_atmosphere_frame(frame);
    std::vector<talvex::BrokerEvent> events;
    for (auto& m : decoded.messages) {
      for (auto& event : talvex::dxtrade::into_broker_events(std::move(m)))
        events.push_back(std::move(event));
    }
    decoded = {};
    per_order = static_cast<double>(mallinfo2().uordblks - before) / kOrders;
    benchmark::DoNotOptimize(events);
  }
  state.counters["heap_bytes_per_order"] = per_order;
  state.counters["sizeof_Order"] = sizeof(talvex::Order);
}

BENCHMARK(BM_DecodeOneQuoteFrame);
BENCHMARK(BM_MarkingParseOneQuoteFrame);
BENCHMARK(BM_PlainParseOneQuoteFrame);
BENCHMARK(BM_DecodeFiftyQuoteFrame);
BENCHMARK(BM_PlainParseFiftyQuoteFrame);
BENCHMARK(BM_DecodeOrders200);
BENCHMARK(BM_GeneralDecodeOrders200);
BENCHMARK(BM_PlainParseOrders200);
BENCHMARK(BM_HeapPerOrder)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
