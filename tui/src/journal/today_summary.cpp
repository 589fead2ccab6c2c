/*
 * Builds one account's summary for the current New York day. The day's journal orders are read,
 * those with nothing filled are dropped, and the rest are matched first in, first out. They are
 * then emitted newest first while the totals add up. read_journal returns orders oldest first,
 * which the matching needs, so the reversal comes last. A failure on the way returns early with a
 * notice and no fills.
 */
#include "journal/today_summary.h"

#include <fmt/format.h>

#include "journal/journal_pnl.h"
#include "journal/journal_reader.h"
#include "journal/journal_time.h"

namespace talvex {
namespace {

constexpr std::string_view kNoJournal = "No journal yet";

TodayFill fill_of(const JournalOrder& order, std::optional<double> realized_pnl) {
  return TodayFill{
      .time = clock_text(order.new_york_time),
      .symbol = order.instrument.value_or("?"),
      .side = side_text(order),
      .quantity = filled_amount(order),
      .average_price = order.average_price,
      .realized_pnl = realized_pnl,
  };
}

// Shares count for every fill, but P&L only for fills that closed something. A close at exactly
// zero P&L is neither a win nor a loss.
void add_to_totals(TodaySummary& summary, const TodayFill& fill) {
  summary.shares_traded += fill.quantity;
  if (!fill.realized_pnl) return;
  summary.realized_pnl += *fill.realized_pnl;
  if (*fill.realized_pnl > 0) ++summary.winning_fills;
  if (*fill.realized_pnl < 0) ++summary.losing_fills;
}

}  // namespace

TodaySummary load_today_summary(const std::filesystem::path& db_path, std::string_view account_id,
                                std::chrono::system_clock::time_point now) {
  TodaySummary summary;
  summary.account_id = account_id;
  std::error_code ignored;
  // With an error code passed, a failed check returns false instead of throwing and gives the same
  // notice as an absent file.
  if (!std::filesystem::exists(db_path, ignored)) {
    summary.notice = kNoJournal;
    return summary;
  }
  auto zone = new_york_zone();
  if (!zone) {
    summary.notice = fmt::format("Journal error: {}", zone.error());
    return summary;
  }
  // The day is taken after conversion to local time: 02:00 UTC on the 5th is still the 4th in New
  // York.
  const auto today = date::year_month_day{
      date::floor<date::days>((*zone)->to_local(date::floor<std::chrono::seconds>(now)))};
  JournalQuery query;
  query.account_id = summary.account_id;
  // Both bounds are inclusive, so equal values select exactly one day.
  query.since = query.until = today;
  auto read = read_journal(db_path, query);
  if (!read) {
    summary.notice = fmt::format("Journal error: {}", read.error());
    return summary;
  }
  std::vector<JournalOrder>& filled = *read;
  // Must run before the matching, because realized[i] belongs to filled[i] by index. The negated
  // test also drops a NaN amount.
  std::erase_if(filled, [](const JournalOrder& order) { return !(filled_amount(order) > 0); });
  const auto realized = fifo_realized_pnl(filled);
  summary.fills.reserve(filled.size());
  // The test reads i before decrementing it, so three fills give 2, 1, 0 and an empty list ends at
  // once without wrapping the unsigned index.
  for (size_t i = filled.size(); i-- > 0;) {
    add_to_totals(summary, summary.fills.emplace_back(fill_of(filled[i], realized[i])));
  }
  return summary;
}

}  // namespace talvex
