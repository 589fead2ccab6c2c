#pragma once
// The day's fills of one account, read from the order journal for the
// "today" pop-up.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvex {

// One filled order of the day.
struct TodayFill {
  std::string time;  // "HH:MM:SS", New York
  std::string symbol;
  std::string side;
  double quantity = 0;  // filled, absolute
  std::optional<double> average_price;
  std::optional<double> realized_pnl;  // closing fills only
};

struct TodaySummary {
  std::string account_id;
  // Shown instead of the fills: "No journal yet" when the file does not
  // exist, "Journal error: {e}" when it cannot be read.
  std::optional<std::string> notice;
  std::vector<TodayFill> fills;  // newest first
  double shares_traded = 0;
  double realized_pnl = 0;
  size_t winning_fills = 0;  // closing fills with a gain
  size_t losing_fills = 0;   // closing fills with a loss
};

// The filled orders of `account_id` on the New York trading day of `now`,
// with their realized P&L matched first in, first out over that day's fills.
// Opens its own read-only connection, so it can run off the main thread
// while the terminal writes the journal.
TodaySummary load_today_summary(const std::filesystem::path& db_path, std::string_view account_id,
                                std::chrono::system_clock::time_point now);

}  // namespace talvex
