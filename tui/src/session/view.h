#pragma once
// What the screen shows besides the session's data: the mode and its
// pop-up's fields, the table selections and scroll offsets, the account
// picker's cursor and the status line. Drawing reads the session and keeps
// only the tables' scroll offsets here.

#include <cstddef>
#include <optional>
#include <string>

#include "journal/today_summary.h"
#include "session/config_form.h"
#include "session/hotkey_guard.h"
#include "session/order_form.h"
#include "ui/table.h"

namespace talvex {

// What outlives one draw: the first fill row shown. The caller moves it
// with the arrow keys; drawing clamps it so that the last page stays full.
struct TodayPopupState {
  size_t offset = 0;
};

enum class AppMode { Normal, EnterOrder, PickAccount, EditConfig, Today };

// What a table's selection showed when last placed: the row and the key of
// the item in it. When the rows change, the selection follows the key.
struct SelectionAnchor {
  std::optional<size_t> row;
  std::optional<std::string> key;
};

struct View {
  AppMode mode = AppMode::Normal;
  ui::TableState positions_table;
  ui::TableState orders_table;
  SelectionAnchor positions_anchor;
  SelectionAnchor orders_anchor;
  bool orders_focus = false;
  size_t account_index = 0;
  OrderEntry order_entry;
  ConfigEditor config_editor;
  std::string status;
  // The "today" pop-up: its summary once the journal has been read, and its
  // scroll position.
  std::optional<TodaySummary> today;
  TodayPopupState today_scroll;
  // The last order hotkey press, to tell auto-repeat from pressing again.
  HotkeyGuard hotkey_guard;
  // q was pressed while an order was being sent: quit once none is.
  bool quit_requested = false;
};

}  // namespace talvex
