#pragma once
// Times in the order journal: the ISO-8601 texts the brokers send, the
// database's own `logged_at` stamps (UTC), and the New York calendar that a
// trader's day follows.

#include <optional>
#include <string>
#include <string_view>

#include <date/date.h>
#include <date/tz.h>

#include "talvex/error.h"

namespace talvex {

// "YYYY-MM-DDTHH:MM:SS" (a blank may stand for the T), an optional fraction
// of a second (dropped), then "Z", "±HH:MM", "±HHMM" or nothing, which means
// UTC (as in `logged_at`). Anything else is absent.
std::optional<date::sys_seconds> parse_utc_time(std::string_view text);

// "YYYY-MM-DD" with a valid day, else absent.
std::optional<date::year_month_day> parse_date(std::string_view text);

// The America/New_York zone of the system's time-zone database.
Result<const date::time_zone*> new_york_zone();

// "YYYY-MM-DD" of a local day.
std::string date_text(date::local_days day);
// "HH:MM:SS" of a local time.
std::string clock_text(date::local_seconds time);
// The time as SQLite's datetime() writes it: "YYYY-MM-DD HH:MM:SS", UTC.
std::string sqlite_time_text(date::sys_seconds time);

// The first instant of a local day in `zone`.
date::sys_seconds start_of_day(const date::time_zone* zone, date::local_days day);

}  // namespace talvex
