#pragma once
// The trading day the terminal asks the broker's order history for: the
// calendar day in New York; and its regular session.

#include <chrono>
#include <cstdint>
#include <utility>

namespace talvex {

// (from, to) in milliseconds since the epoch: from the start of `now`'s
// calendar day in New York to `now`. When that midnight does not map to one
// instant, from = to - 18 hours.
std::pair<int64_t, int64_t> today_order_range_ms(std::chrono::system_clock::time_point now);
std::pair<int64_t, int64_t> today_order_range_ms();

// True from 09:30 to 16:00 New York time, Monday to Friday (holidays are not
// known: they count as regular days). False when the time-zone database has
// no New York.
bool in_regular_hours(std::chrono::system_clock::time_point now);

}  // namespace talvex
