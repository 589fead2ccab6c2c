#pragma once
// What the screen shows besides the session's data: the mode and its
// pop-up's fields, the table selections and scroll offsets, the account
// picker's cursor and the status line. Drawing reads the session and keeps
// only the tables' scroll offsets here.

#include <cstddef>
#include <optional>
#include <string>

#include "config_form.h"
#include "hotkey_guard.h"
#include "order_form.h"
#include "today_popup.h"
#include "today_summary.h"
#include "ui/table.h"

namespace talvex {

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
