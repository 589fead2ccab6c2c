// Time texts of the journal: broker ISO-8601 times and logged_at stamps.

#include "journal/journal_time.h"

#include <gtest/gtest.h>

namespace talvex {
namespace {

using namespace std::chrono_literals;

TEST(JournalTimeTest, ReadsBrokerTimesAndLoggedAtStampsAsUtc) {
  const date::sys_seconds base = date::sys_days{date::year{2026} / 12 / 14} + 14h + 36min + 10s;
  const struct {
    std::string_view text;
    std::optional<date::sys_seconds> time;
  } cases[] = {
      {"2026-12-14T14:36:10Z", base},         {"2026-12-14T14:36:10.250Z", base},  // the fraction is dropped
      {"2026-12-14 14:36:10", base},           // logged_at: UTC without a zone
      {"2026-12-14T15:36:10+01:00", base},     // an offset east of UTC
      {"2026-12-14T09:36:10-0500", base},      // New York winter time
      {"2026-02-30T10:00:00Z", std::nullopt},  // no such day
      {"2026-12-14T24:00:00Z", std::nullopt}, {"2026-12-14T14:36:10 UTC", std::nullopt},
      {"2026-12-14", std::nullopt},           {"", std::nullopt},
  };
  for (const auto& [text, time] : cases) EXPECT_EQ(parse_utc_time(text), time) << text;
}

TEST(JournalTimeTest, DatesAreStrictlyIso) {
  EXPECT_EQ(parse_date("2026-12-15"), date::year{2026} / 12 / 15);
  for (std::string_view bad : {"2026-12-32", "2026-2-01", "15.12.2026", "2026-12-15T00:00:00Z", "today"})
    EXPECT_EQ(parse_date(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace talvex
