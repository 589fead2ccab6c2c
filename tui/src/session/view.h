#pragma once
// What the screen shows besides the session's data: the mode (the dashboard
// or one pop-up, with that pop-up's state), the table selections and scroll
// offsets and the status line. Drawing reads the session and keeps only the
// tables' and the "today" pop-up's scroll offsets here.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "journal/today_summary.h"
#include "screen/trend_glyphs.h"
#include "session/config_form.h"
#include "session/flatten_state.h"
#include "session/hotkey_guard.h"
#include "session/order_form.h"
#include "talvex/types.h"
#include "ui/table.h"

namespace talvex {

// What outlives one draw: the first fill row shown. The caller moves it
// with the arrow keys; drawing clamps it so that the last page stays full.
struct TodayPopupState {
  size_t offset = 0;
};

// No pop-up: the dashboard has the keys.
struct Dashboard {};

// The account picker: the cursor's row.
struct AccountPicker {
  size_t index = 0;
};

// The "today" pop-up: its summary once the journal has been read, and its
// scroll position.
struct TodayPopup {
  std::optional<TodaySummary> summary;
  TodayPopupState scroll;
};

// The symbol line (`/`): what is typed, the broker's suggestions for it and
// the one under the cursor. The search runs `kSymbolSearchDelay` after the
// last key; each edit has a number, and only the answer to the newest one is
// shown.
struct SymbolLine {
  std::string text;  // upper-cased
  std::vector<SymbolSuggest> suggestions;
  std::optional<size_t> chosen;
  uint64_t edit = 0;
  // When the search for `edit` is due; none once it started.
  std::optional<std::chrono::steady_clock::time_point> search_due;
};

inline constexpr std::chrono::milliseconds kSymbolSearchDelay{150};
inline constexpr size_t kMaxSuggestions = 8;

// What has the keys, and the state of the pop-up open: only the open one
// has any.
using Mode = std::variant<Dashboard, OrderEntry, AccountPicker, ConfigEditor, TodayPopup, SymbolLine>;

// A symbol made active from the symbol line that no suggestion matched: if
// no quote for it arrives by `deadline`, the status says it is unknown.
struct SymbolCheck {
  std::string symbol;
  std::chrono::steady_clock::time_point deadline;
};

inline constexpr std::chrono::seconds kUnknownSymbolWait{3};

// What a table's selection showed when last placed: the row and the key of
// the item in it. When the rows change, the selection follows the key.
struct SelectionAnchor {
  std::optional<size_t> row;
  std::optional<std::string> key;
};

struct View {
  Mode mode;
  ui::TableState positions_table;
  ui::TableState orders_table;
  SelectionAnchor positions_anchor;
  SelectionAnchor orders_anchor;
  bool orders_focus = false;
  // The watchlist panel's selection; it has the focus instead of either
  // table while watchlist_focus is set (never with orders_focus).
  ui::TableState watchlist_table;
  SelectionAnchor watchlist_anchor;
  bool watchlist_focus = false;
  // How the watchlist draws its trends: set from TERM when the terminal opens.
  GlyphSet trend_glyphs = GlyphSet::Eighths;
  std::string status;
  // How many times the order form has been opened.
  uint64_t order_forms_opened = 0;
  // The last order hotkey press, to tell auto-repeat from pressing again.
  HotkeyGuard hotkey_guard;
  std::optional<SymbolCheck> symbol_check;
  // F or K pressed once: the second press of the same key confirms.
  std::optional<FlattenConfirm> flatten_confirm;
  // q was pressed while an order was being sent: quit once none is.
  bool quit_requested = false;
};

}  // namespace talvex
