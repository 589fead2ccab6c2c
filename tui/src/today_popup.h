#pragma once
// The "today" pop-up: the current account's fills of the day, newest first,
// over a summary row with the day's realized P&L.

#include <cstddef>

#include "today_summary.h"
#include "ui/buffer.h"
#include "ui/rect.h"

namespace talvex {

// What outlives one draw: the first fill row shown. The caller moves it
// with the arrow keys; drawing clamps it so that the last page stays full.
struct TodayPopupState {
  size_t offset = 0;
};

// Moves the offset by `rows` (negative: up), never above the first row.
void scroll_today_popup(TodayPopupState& state, int rows);

// Clears a pop-up centred in `area` and draws " Today — {account} " in it:
// the fills from state.offset on (or the summary's notice), the summary row
// and the key help.
void render_today_popup(ui::Buffer& buffer, ui::Rect area, const TodaySummary& summary,
                        TodayPopupState& state);

}  // namespace talvex
