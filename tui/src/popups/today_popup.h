#pragma once
// The "today" pop-up: the current account's fills of the day, newest first,
// over a summary row with the day's realized P&L.

#include <cstddef>

#include "journal/today_summary.h"
#include "session/view.h"
#include "ui/buffer.h"
#include "ui/rect.h"

namespace talvex {

// Moves the offset by `rows` (negative: up), never above the first row.
void scroll_today_popup(TodayPopupState& state, int rows);

// Clears a pop-up centred in `area` and draws " Today — {account} " in it:
// the fills from state.offset on (or the summary's notice), the summary row
// and the key help.
void render_today_popup(ui::Buffer& buffer, ui::Rect area, const TodaySummary& summary,
                        TodayPopupState& state);

}  // namespace talvex
