/*
 * Turns time texts into UTC instants and calendar days, and writes such times back as fixed-width
 * text. Parsing goes by position: digits_at reads a set number of digits, day_at_front builds a
 * checked day from them, and parse_utc_time adds the clock time and takes off what utc_offset
 * reads from the rest. A text that does not fit gives an absent value. The functions share no
 * state.
 */
#include "journal/journal_time.h"

#include <exception>

#include <fmt/format.h>

namespace talvex {
namespace {

// The number in text[at, at + width), all digits, else absent.
std::optional<int> digits_at(std::string_view text, size_t at, size_t width) {
  // Callers may ask for positions past the end before they check the length; a short text just
  // gives an absent value.
  if (at + width > text.size()) return std::nullopt;
  int value = 0;
  for (size_t i = at; i < at + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// The calendar day at the front of `text` ("YYYY-MM-DD"), if it is one.
std::optional<date::year_month_day> day_at_front(std::string_view text) {
  const auto year = digits_at(text, 0, 4);
  const auto month = digits_at(text, 5, 2);
  const auto day = digits_at(text, 8, 2);
  if (!year || !month || !day || text.size() < 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  const date::year_month_day ymd{date::year{*year}, date::month(static_cast<unsigned>(*month)),
                                 date::day(static_cast<unsigned>(*day))};
  // The digits can still name a day the calendar lacks, such as 2023-02-29.
  if (!ymd.ok()) return std::nullopt;
  return ymd;
}

// The offset east of UTC that ends a time text: empty or "Z" is none,
// "+HH:MM", "-HHMM"…; absent when the rest is anything else.
std::optional<std::chrono::minutes> utc_offset(std::string_view rest) {
  if (rest.empty() || rest == "Z") return std::chrono::minutes{0};
  if (rest[0] != '+' && rest[0] != '-') return std::nullopt;
  // In "+05:30" the minutes start at index 4, in "+0530" at index 3.
  const bool colon = rest.size() == 6 && rest[3] == ':';
  if (!colon && rest.size() != 5) return std::nullopt;
  const auto hours = digits_at(rest, 1, 2);
  const auto minutes = digits_at(rest, colon ? 4 : 3, 2);
  if (!hours || !minutes || *hours > 23 || *minutes > 59) return std::nullopt;
  const std::chrono::minutes offset{*hours * 60 + *minutes};
  return rest[0] == '-' ? -offset : offset;
}

}  // namespace

std::optional<date::sys_seconds> parse_utc_time(std::string_view text) {
  const auto day = day_at_front(text);
  if (!day || text.size() < 19 || (text[10] != 'T' && text[10] != ' ') || text[13] != ':' || text[16] != ':')
    return std::nullopt;
  const auto hours = digits_at(text, 11, 2);
  const auto minutes = digits_at(text, 14, 2);
  const auto seconds = digits_at(text, 17, 2);
  // Second 60 lets a leap second through; the sum below carries it over, so 23:59:60 becomes
  // 00:00:00 of the next day.
  if (!hours || !minutes || !seconds || *hours > 23 || *minutes > 59 || *seconds > 60) return std::nullopt;
  size_t end = 19;
  if (end < text.size() && text[end] == '.') {
    ++end;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  }
  const auto offset = utc_offset(text.substr(end));
  if (!offset) return std::nullopt;
  // The offset counts east of UTC, so it is subtracted: 09:30:00-04:00 becomes 13:30:00 UTC.
  return date::sys_days(*day) + std::chrono::hours{*hours} + std::chrono::minutes{*minutes} +
         std::chrono::seconds{*seconds} - *offset;
}

std::optional<date::year_month_day> parse_date(std::string_view text) {
  // day_at_front ignores what follows the day, so the exact length is what refuses a trailing
  // text.
  if (text.size() != 10) return std::nullopt;
  return day_at_front(text);
}

Result<const date::time_zone*> new_york_zone() {
  try {
    return date::locate_zone("America/New_York");
  } catch (const std::exception& error) {
    return fail(Error::io(fmt::format("time zone America/New_York not found: {}", error.what())));
  }
}

std::string date_text(date::local_days day) {
  const date::year_month_day ymd{day};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

std::string clock_text(date::local_seconds time) {
  const date::hh_mm_ss clock{time - date::floor<date::days>(time)};
  return fmt::format("{:02}:{:02}:{:02}", clock.hours().count(), clock.minutes().count(),
                     clock.seconds().count());
}

std::string sqlite_time_text(date::sys_seconds time) {
  const auto day = date::floor<date::days>(time);
  // Relabels the UTC time as local without shifting it, so that date_text and clock_text can
  // format it.
  const date::local_seconds as_local{time.time_since_epoch()};
  return fmt::format("{} {}", date_text(date::local_days{day.time_since_epoch()}), clock_text(as_local));
}

date::sys_seconds start_of_day(const date::time_zone* zone, date::local_days day) {
  // Without a choice, to_sys throws for a midnight that a clock change repeats or skips; earliest
  // takes the first of two.
  return date::floor<std::chrono::seconds>(zone->to_sys(date::local_seconds{day}, date::choose::earliest));
}

}  // namespace talvex
