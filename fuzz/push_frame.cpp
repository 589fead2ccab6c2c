// A push-channel text frame through the whole path of the DXtrade reader:
// Atmosphere pieces → messages → broker events → the application state,
// with every pushed order written as journal JSON on the way.
// Debug lines are switched on (into a sink that drops them) so that their
// formatting of hostile text is exercised as well.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "check.h"
#include "journal/order_json.h"
#include "talvex/diagnostics.h"
#include "push_decoder.h"
#include "talvex/state.h"

namespace {

bool is_tracking_id(const std::string& text) {
  if (text.size() != 36) return false;
  for (char c : text) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != '-') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::setenv("TALVEX_DEBUG", "1", 1);
  talvex::set_diagnostic_sink([](std::string_view) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace talvex;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto frame = dxtrade::parse_atmosphere_frame(text);
  FUZZ_CHECK(!frame.tracking_id || is_tracking_id(*frame.tracking_id));

  AppState state;
  for (auto& message : frame.messages) {
    for (auto& event : dxtrade::into_broker_events(std::move(message))) {
      // Every pushed order goes to the journal as JSON: none may fail to write.
      if (const auto* orders = std::get_if<OrdersUpdated>(&event)) {
        for (const Order& order : orders->orders) FUZZ_CHECK(write_order_json(order));
      }
      state.apply(std::move(event));
    }
  }
  return 0;
}
