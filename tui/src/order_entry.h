#pragma once
// The order-entry form: its fields, and the handlers the loop and the
// renderer call while it is open.

#include <cstdint>
#include <string>

#include "term/key.h"
#include "ui/buffer.h"
#include "ui/rect.h"

namespace talvex {

enum class OrderSide : uint8_t { Buy = 0, Sell = 1 };
enum class OrderKind : uint8_t { Limit = 0, Market = 1 };
enum class TimeInForce : uint8_t { Day = 0, Gtc = 1 };

struct OrderEntry {
  std::string symbol;    // letters are stored upper-case
  std::string quantity;  // digits and "." only
  std::string price;     // digits and "." only
  std::string message;   // result or validation text shown in the form
  OrderSide side = OrderSide::Buy;
  OrderKind order_type = OrderKind::Limit;
  TimeInForce tif = TimeInForce::Day;
  // 0 symbol, 1 quantity, 2 price, 3 side, 4 order type, 5 time in force.
  int focus = 0;

  // Back to the empty form: texts empty, BUY, LIMIT, DAY, focus on the symbol.
  void reset() { *this = OrderEntry{}; }

  friend bool operator==(const OrderEntry&, const OrderEntry&) = default;
};

struct App;

// Opens the form for `side` (b / s on the dashboard), pre-filled from the
// selected row or the active symbol; "Not connected — press c to connect"
// without a broker.
void open_order_entry(App& app, OrderSide side);

// Flips the choice under the focus (side, order type, time in force);
// nothing on a text field.
void toggle_oe_field(App& app);

// Keys while the form is open: typing, Backspace, Tab (with SHIFT
// backwards), ←→ and Space to toggle, Enter to send, Esc to close. After
// every key but Enter and Esc an empty price is filled from the quote.
void order_entry_key(App& app, const term::KeyEvent& key);

// Draws the form's content into `area`, the pop-up's inside (the frame and
// its title are drawn by the caller).
void render_order_entry(ui::Buffer& buffer, ui::Rect area, const App& app);

}  // namespace talvex
