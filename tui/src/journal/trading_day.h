#pragma once
// The trading day the terminal asks the broker's order history for: the
// calendar day in New York.

#include <chrono>
#include <cstdint>
#include <utility>

namespace talvex {

// (from, to) in milliseconds since the epoch: from the start of `now`'s
// calendar day in New York to `now`. When that midnight does not map to one
// instant, from = to - 18 hours.
std::pair<int64_t, int64_t> today_order_range_ms(std::chrono::system_clock::time_point now);
std::pair<int64_t, int64_t> today_order_range_ms();

}  // namespace talvex
