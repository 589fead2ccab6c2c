// The record readers on any JSON text. An order that reads must write as
// journal JSON, and that JSON must read back to an order that writes the
// same text again (the journal's raw_json is stable across a reload).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.h"
#include "journal/order_json.h"
#include "talvex/types.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace talvex;
  auto json = parse_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!json) return 0;

  (void)read_position(*json);
  (void)read_instrument(*json);
  (void)read_account_metrics(*json);
  (void)read_orders(*json);
  (void)read_positions(*json);
  (void)read_instruments(*json);

  auto order = read_order(*json);
  if (!order) return 0;
  auto written = write_order_json(*order);
  FUZZ_CHECK(written);  // parsed JSON text is valid UTF-8
  auto reparsed = parse_json(*written);
  FUZZ_CHECK(reparsed);
  auto reread = read_order(*reparsed);
  FUZZ_CHECK(reread);
  auto rewritten = write_order_json(*reread);
  FUZZ_CHECK(rewritten && *rewritten == *written);
  return 0;
}
