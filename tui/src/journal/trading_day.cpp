/*
 * Converts instants to New York wall-clock time to find where the calendar day starts and whether
 * the regular session is on. Both functions look the zone up on each call and turn an exception
 * from the time-zone library into a fallback result, so such errors do not reach the caller.
 */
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
    // Flooring happens in local time and the result is converted back, so clock changes are
    // counted: at noon on the day clocks go forward, the range spans 11 hours, not 12.
    const auto local_midnight = date::floor<date::days>(zone->to_local(now_ms));
    // to_sys refuses a midnight that a clock change skipped or repeated.
    const auto from = zone->to_sys(local_midnight);
    return {time_point_cast<milliseconds>(from).time_since_epoch().count(), to};
  } catch (const std::exception&) {
    // Also reached when the zone lookup itself throws.
    return {to - kFallbackSpanMs, to};
  }
}

std::pair<int64_t, int64_t> today_order_range_ms() {
  return today_order_range_ms(std::chrono::system_clock::now());
}

bool in_regular_hours(std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  try {
    const date::time_zone* zone = date::locate_zone("America/New_York");
    const auto local = zone->to_local(time_point_cast<seconds>(now));
    const auto day = date::floor<date::days>(local);
    const date::weekday weekday{day};
    if (weekday == date::Saturday || weekday == date::Sunday) return false;
    // Both operands are local times, so this is the wall-clock reading, even on a clock-change
    // day. 09:30:00 and 15:59:59 are inside, 16:00:00 is outside.
    const auto time_of_day = local - day;
    return time_of_day >= hours(9) + minutes(30) && time_of_day < hours(16);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace talvex
