/*
 * Draws the day's fills as a scrolling table above a row of totals and a key help line, inside a
 * centred frame. The pop-up's height follows the number of fills until the screen limits it.
 * Scrolling changes just the offset, without knowing how many rows fit; the next draw cuts the
 * offset to the last full page and stores it back in the state.
 */
#include "popups/today_popup.h"

#include <algorithm>

#include <fmt/format.h>

#include "popups/popup.h"
#include "screen/format.h"
#include "ui/line.h"
#include "ui/paragraph.h"
#include "ui/table.h"
#include "ui/text.h"

namespace talvex {
namespace {

using ui::Color;
using ui::Line;
using ui::Span;

constexpr uint16_t kWidth = 64;
// Borders, column header, summary row and key help around the fill rows.
constexpr uint16_t kFrameRows = 5;
constexpr std::string_view kHelp = " ↑↓:scroll  Esc:close";

const ui::Style kHeaderCell = ui::fg(Color::Yellow).bold();

// "+{:.2}" for a gain, "{:.2}" for a loss, in Green or Red.
Span signed_pnl(double value) {
  // The text of a loss already has its minus sign, so only the plus is added. Zero counts as a
  // gain and reads "+0.00" in Green.
  auto [text, color] = fmt_colored(value);
  return Span(value >= 0 ? "+" + text : text, ui::fg(color));
}

ui::Row fill_row(const TodayFill& fill) {
  const ui::Style white = ui::fg(Color::White);
  const auto right = [](std::string text, ui::Style style) {
    return ui::TableCell(Line(Span(std::move(text), style)).aligned(ui::Alignment::Right));
  };
  // A fill that realized nothing gets an empty cell, not a zero.
  Line pnl = fill.realized_pnl ? Line(signed_pnl(*fill.realized_pnl)) : Line("");
  return ui::Row(std::vector<ui::TableCell>{
      ui::TableCell(fill.time, white),
      ui::TableCell(fill.symbol, ui::fg(Color::White).bold()),
      ui::TableCell(fill.side, ui::fg(fill.side == "BUY" ? Color::Green : Color::Red).bold()),
      right(fmt::format("{}", fill.quantity), white),
      right(fmt(fill.average_price), white),
      ui::TableCell(pnl.aligned(ui::Alignment::Right)),
  });
}

// The figures come ready-made from the summary; just the number of fills is counted here.
Line summary_line(const TodaySummary& summary) {
  const ui::Style label = ui::fg(Color::Gray);
  const ui::Style figure = ui::fg(Color::White).bold();
  auto [pnl, pnl_color] = fmt_colored(summary.realized_pnl);
  return Line(std::vector<Span>{
      Span(" Fills ", label),
      Span(fmt::format("{}", summary.fills.size()), figure),
      Span("  Shares ", label),
      Span(fmt::format("{}", summary.shares_traded), figure),
      Span("  P&L ", label),
      Span(std::move(pnl), ui::fg(pnl_color).bold()),
      Span("  Won ", label),
      Span(fmt::format("{}", summary.winning_fills), ui::fg(Color::Green)),
      Span("  Lost ", label),
      Span(fmt::format("{}", summary.losing_fills), ui::fg(Color::Red)),
  });
}

void render_fills(ui::Buffer& buffer, ui::Rect area, const TodaySummary& summary, TodayPopupState& state) {
  // The column header takes one row of the area.
  const size_t visible = area.height > 0 ? area.height - 1u : 0;
  // The inner minimum keeps the unsigned subtraction from wrapping when the fills fit: 30 fills
  // with 9 visible allow an offset up to 21, while 5 fills give 5 − 5 = 0.
  state.offset = std::min(state.offset, summary.fills.size() - std::min(summary.fills.size(), visible));
  ui::Table table({}, {ui::Constraint::length(8), ui::Constraint::length(10), ui::Constraint::length(4),
                       ui::Constraint::length(8), ui::Constraint::length(10), ui::Constraint::length(12)});
  table.header = ui::Row(
      std::vector<ui::TableCell>{ui::TableCell("Time", kHeaderCell), ui::TableCell("Symbol", kHeaderCell),
                                 ui::TableCell("Side", kHeaderCell),
                                 ui::TableCell(Line("Qty", kHeaderCell).aligned(ui::Alignment::Right)),
                                 ui::TableCell(Line("Avg", kHeaderCell).aligned(ui::Alignment::Right)),
                                 ui::TableCell(Line("P&L", kHeaderCell).aligned(ui::Alignment::Right))});
  // The table scrolls only to a selected row; it is handed the rows from
  // the offset on instead.
  table.row_count = summary.fills.size() - state.offset;
  // The lambda refers to the summary and the state, so the table must be drawn before this
  // function returns.
  table.row_at = [&](size_t i) { return fill_row(summary.fills[state.offset + i]); };
  table.render(area, buffer);
}

}  // namespace

// Stops at the top only; the bottom depends on the visible rows and is enforced in render_fills.
void scroll_today_popup(TodayPopupState& state, int rows) {
  if (rows < 0 && static_cast<size_t>(-rows) > state.offset) {
    state.offset = 0;
    return;
  }
  // A negative step wraps to a huge unsigned value and the addition wraps back, so 21 with -1
  // gives 20. The check above makes sure the result does not fall below zero.
  state.offset += static_cast<size_t>(static_cast<ptrdiff_t>(rows));
}

void render_today_popup(ui::Buffer& buffer, ui::Rect area, const TodaySummary& summary,
                        TodayPopupState& state) {
  // A notice or the text for an empty day takes the place of one fill row.
  const size_t rows = summary.notice || summary.fills.empty() ? 1 : summary.fills.size();
  // Capped before the cast, which would otherwise wrap for a very long list. With 2 fills the
  // height is 2 + 5 = 7.
  const auto height = static_cast<uint16_t>(std::min<size_t>(rows + kFrameRows, UINT16_MAX));
  const ui::Rect inner =
      popup_frame(buffer, popup_rect(kWidth, height, area), fmt::format(" Today — {} ", summary.account_id));
  // Table, summary and help need a row each. With less room only the frame is drawn, and the
  // subtractions below cannot wrap.
  if (inner.height < 3) return;

  const ui::Rect body{inner.x, inner.y, inner.width, static_cast<uint16_t>(inner.height - 2)};
  const ui::Rect summary_area{inner.x, static_cast<uint16_t>(inner.bottom() - 2), inner.width, 1};
  const ui::Rect help_area{inner.x, static_cast<uint16_t>(inner.bottom() - 1), inner.width, 1};
  if (summary.notice || summary.fills.empty()) {
    // Forgets an earlier scroll position, so a list shown later starts at its newest fill.
    state.offset = 0;
    const std::string text = summary.notice.value_or("No fills today");
    ui::render_line(Line(" " + text, ui::fg(Color::Gray)), body, ui::Alignment::Left, buffer);
  } else {
    render_fills(buffer, body, summary, state);
  }
  // An empty day still shows its totals; a notice means there are none to show.
  if (!summary.notice) ui::render_line(summary_line(summary), summary_area, ui::Alignment::Left, buffer);
  ui::render_line(Line(std::string(kHelp), ui::fg(Color::Gray)), help_area, ui::Alignment::Left, buffer);
}

}  // namespace talvex
