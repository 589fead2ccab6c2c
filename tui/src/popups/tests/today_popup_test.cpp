// The "today" pop-up: the day's fills loaded from a real journal, and the
// widget drawn into a buffer.

#include "popups/today_popup.h"

#include <date/date.h>
#include <gtest/gtest.h>

#include "journal/tests/journal_fixture.h"
#include "journal/today_summary.h"
#include "ui/tests/buffer_text.h"

namespace talvex {
namespace {

using testing::TestJournal;
using ui::Color;
using ui::Look;

// 15:00 in New York on the 15th.
const auto kAfternoon = std::chrono::system_clock::time_point(date::sys_days{date::year{2026} / 12 / 15} +
                                                              std::chrono::hours{20});

// Flattens each fill to one line so a whole day compares in a single assertion. A missing realized
// P&L becomes "-", which keeps a fill that closed nothing apart from one that closed at 0.00; a
// missing average price prints as 0.
std::vector<std::string> fill_texts(const TodaySummary& summary) {
  std::vector<std::string> texts;
  for (const auto& fill : summary.fills) {
    texts.push_back(fmt::format("{} {} {} {} {} {}", fill.time, fill.symbol, fill.side, fill.quantity,
                                fill.average_price.value_or(0),
                                fill.realized_pnl ? fmt::format("{:.2f}", *fill.realized_pnl) : "-"));
  }
  return texts;
}

// Loads the same journal for two accounts at one fixed time, so the result depends on neither the
// clock nor the other account's fills.
TEST(TodaySummaryTest, TheDaysFillsOfOneAccountNewestFirst) {
  TestJournal journal;
  testing::write_two_day_journal(journal);

  const TodaySummary ibkr = load_today_summary(journal.path(), "U-200", kAfternoon);
  EXPECT_EQ(ibkr.notice, std::nullopt);
  // The sale realizes 20 × (412 − 410.5) = 30.00, while the purchase opens the position and so
  // carries no figure.
  EXPECT_EQ(fill_texts(ibkr),
            (std::vector<std::string>{"11:00:02 MSFT SELL 20 412 30.00", "09:31:05 MSFT BUY 20 410.5 -"}));
  // Both sides count towards shares traded: 20 bought and 20 sold.
  EXPECT_EQ(ibkr.shares_traded, 40);
  EXPECT_DOUBLE_EQ(ibkr.realized_pnl, 30);
  // The opening purchase has no realized P&L and counts as neither won nor lost.
  EXPECT_EQ(ibkr.winning_fills, 1u);
  EXPECT_EQ(ibkr.losing_fills, 0u);

  // The short sale at 23:30 the evening before belongs to the 14th: the
  // cover after midnight closes nothing of today's.
  const TodaySummary dxtrade = load_today_summary(journal.path(), "D-100", kAfternoon);
  EXPECT_EQ(fill_texts(dxtrade), (std::vector<std::string>{"00:30:00 TSLA BUY 10 245.5 -"}));
  EXPECT_EQ(dxtrade.realized_pnl, 0);
}

TEST(TodaySummaryTest, NoticesInsteadOfFills) {
  TestJournal journal;
  EXPECT_EQ(load_today_summary(journal.path(), "U-200", kAfternoon).notice, "No journal yet");
  // Loading must not create the journal as a side effect of looking for it.
  EXPECT_FALSE(std::filesystem::exists(journal.path()));

  // An output file stream does not create missing directories, so the journal's directory has to
  // exist first.
  std::filesystem::create_directories(journal.dir());
  // The stream is a temporary, so the text is flushed and the file closed before the next load
  // reads it.
  std::ofstream(journal.path()) << "not a journal";
  const auto notice = load_today_summary(journal.path(), "U-200", kAfternoon).notice;
  ASSERT_TRUE(notice);
  EXPECT_TRUE(notice->starts_with("Journal error: IO error: ")) << *notice;
}

// Builds a summary without a journal. Fills are named S0, S1 and so on, one minute apart going
// back from 10:59:00, and sides alternate starting with SELL. Only S0 carries the realized P&L.
// Keep to 60 fills or fewer, since the unsigned minute 59 - i would wrap after that.
TodaySummary summary_of(size_t fills, double realized_pnl) {
  TodaySummary summary;
  summary.account_id = "U-200";
  for (size_t i = 0; i < fills; ++i) {
    summary.fills.push_back(TodayFill{fmt::format("10:{:02}:00", 59 - i), fmt::format("S{}", i),
                                      i % 2 ? "BUY" : "SELL", 100, 10.5,
                                      i == 0 ? std::optional(realized_pnl) : std::nullopt});
  }
  summary.shares_traded = 100.0 * static_cast<double>(fills);
  summary.realized_pnl = realized_pnl;
  summary.winning_fills = realized_pnl > 0 ? 1 : 0;
  summary.losing_fills = realized_pnl < 0 ? 1 : 0;
  return summary;
}

// The row of the buffer holding `needle`, if one does.
std::optional<uint16_t> row_with(const ui::Buffer& buffer, std::string_view needle) {
  // Scans from the top, so the first matching row wins when the text appears more than once.
  for (uint16_t y = 0; y < buffer.area().height; ++y) {
    if (ui::find_in_row(buffer, y, needle)) return y;
  }
  return std::nullopt;
}

TEST(TodayPopupTest, DrawsFillsNewestFirstOverTheSummary) {
  ui::Buffer buffer(ui::Rect{0, 0, 80, 20});
  // Fills the screen with '#' so that the check further down can tell whether the pop-up blanked
  // what lay beneath it.
  for (uint16_t y = 0; y < 20; ++y) buffer.set_string(0, y, std::string(80, '#'), {});
  TodayPopupState state;
  render_today_popup(buffer, buffer.area(), summary_of(2, 12.5), state);

  const auto title = row_with(buffer, " Today — U-200 ");
  ASSERT_TRUE(title);
  EXPECT_EQ(ui::look_of(buffer, *title, "┌"), (Look{Color::Cyan, Color::Reset, false}));
  const auto header = *title + 1;
  EXPECT_TRUE(ui::find_in_row(buffer, header, "Time") && ui::find_in_row(buffer, header, "P&L"));
  EXPECT_EQ(ui::look_of(buffer, header, "Symbol"), (Look{Color::Yellow, Color::Reset, true}));
  EXPECT_TRUE(ui::find_in_row(buffer, header + 1, "10:59:00 S0")) << buffer.text();
  EXPECT_TRUE(ui::find_in_row(buffer, header + 2, "10:58:00 S1"));
  EXPECT_EQ(ui::look_of(buffer, header + 1, "+12.50"), (Look{Color::Green, Color::Reset, false}));
  EXPECT_EQ(ui::look_of(buffer, header + 1, "SELL"), (Look{Color::Red, Color::Reset, true}));

  // The header is followed by the two fills, which puts the summary three rows below it.
  const auto summary_row = header + 3;
  // The total is written without the plus sign that a gain has in its fill row.
  EXPECT_TRUE(ui::find_in_row(buffer, summary_row, "Fills 2  Shares 200  P&L 12.50  Won 1  Lost 0"));
  EXPECT_EQ(ui::look_of(buffer, summary_row, "12.50"), (Look{Color::Green, Color::Reset, true}));
  EXPECT_TRUE(ui::find_in_row(buffer, summary_row + 1, "↑↓:scroll  Esc:close"));
  // Cleared under the pop-up: nothing of what was drawn before shows inside.
  const std::string row = ui::row_text(buffer, header + 2);
  // The cut runs from the left border up to the right one, because the '#' marks outside the
  // pop-up are meant to stay. The offsets are bytes, not columns, which is enough for a search.
  const std::string inside = row.substr(row.find("│"), row.rfind("│") - row.find("│"));
  EXPECT_EQ(inside.find('#'), std::string::npos) << row;

  ui::Buffer losing(ui::Rect{0, 0, 80, 20});
  render_today_popup(losing, losing.area(), summary_of(1, -7.25), state);
  // Looks for the summary row by "Lost 1" because -7.25 also stands in the fill row, where it is
  // not bold.
  const auto losing_row = row_with(losing, "Lost 1");
  ASSERT_TRUE(losing_row);
  EXPECT_EQ(ui::look_of(losing, *losing_row, "-7.25"), (Look{Color::Red, Color::Reset, true}));
}

// Covers both ends of the scroll range, which are enforced in different places: the bottom when
// drawing, the top when scrolling.
TEST(TodayPopupTest, ScrollsWithinTheFills) {
  const TodaySummary summary = summary_of(30, 1);
  ui::Buffer buffer(ui::Rect{0, 0, 80, 14});
  TodayPopupState state;
  // 14 rows: borders, header, summary and help leave 9 for fills.
  scroll_today_popup(state, 100);
  render_today_popup(buffer, buffer.area(), summary, state);
  // The offset of 100 was cut back by the draw to 30 − 9 = 21, so the last page shows S21 to S29.
  EXPECT_EQ(state.offset, 21u);
  EXPECT_TRUE(row_with(buffer, "S21 "));
  EXPECT_TRUE(row_with(buffer, "S29 "));
  EXPECT_FALSE(row_with(buffer, "S20 "));

  // One step up shows S20 at once because the draw stored the corrected offset; from 100 it would
  // have taken many steps.
  scroll_today_popup(state, -1);
  render_today_popup(buffer, buffer.area(), summary, state);
  EXPECT_TRUE(row_with(buffer, "S20 "));
  scroll_today_popup(state, -100);
  // The offset is already 0 here without another draw.
  EXPECT_EQ(state.offset, 0u);
}

TEST(TodayPopupTest, ShowsTheNoticeInsteadOfFills) {
  ui::Buffer buffer(ui::Rect{0, 0, 80, 20});
  TodaySummary summary;
  summary.account_id = "U-200";
  summary.notice = "No journal yet";
  TodayPopupState state;
  render_today_popup(buffer, buffer.area(), summary, state);
  EXPECT_TRUE(row_with(buffer, "No journal yet"));
  // With a notice the summary row is left out as well, so no totals of zero appear beside it.
  EXPECT_FALSE(row_with(buffer, "Fills"));

  // An empty day without a notice is a normal result and gets its own text.
  summary.notice.reset();
  render_today_popup(buffer, buffer.area(), summary, state);
  EXPECT_TRUE(row_with(buffer, "No fills today"));
}

}  // namespace
}  // namespace talvex
