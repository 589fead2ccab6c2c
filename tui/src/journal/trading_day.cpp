#include "journal/trading_day.h"

#include <exception>

#include <date/tz.h>

namespace talvex {

std::pair<int64_t, int64_t> today_order_range_ms(std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const auto now_ms = time_point_cast<milliseconds>(now);
  const int64_t to = now_ms.time_since_epoch().count();
  constexpr int64_t kFallbackSpanMs = 18LL * 60 * 60 * 1000;
  try {
    const date::time_zone* zone = date::locate_zone("America/New_York");
    const auto local_midnight = date::floor<date::days>(zone->to_local(now_ms));
    // to_sys refuses a midnight that a clock change skipped or repeated.
    const auto from = zone->to_sys(local_midnight);
    return {time_point_cast<milliseconds>(from).time_since_epoch().count(), to};
  } catch (const std::exception&) {
    return {to - kFallbackSpanMs, to};
  }
}

std::pair<int64_t, int64_t> today_order_range_ms() {
  return today_order_range_ms(std::chrono::system_clock::now());
}

}  // namespace talvex
