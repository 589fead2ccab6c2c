#pragma once
// The order-entry form: the handlers the loop and the renderer call while
// it is open.

#include "session/order_form.h"
#include "session/session.h"
#include "session/view.h"
#include "term/key.h"
#include "ui/buffer.h"
#include "ui/rect.h"

namespace talvex {

// Opens the form for `side` (b / s on the dashboard), pre-filled from the
// selected row or the active symbol; "Not connected — press c to connect"
// without a broker.
void open_order_entry(Session& session, View& view, Side side);

// Flips the choice under the focus (side, order type, time in force);
// nothing on a text field.
void toggle_oe_field(OrderEntry& form);

// Keys while the form is open: typing, Backspace, Tab (with SHIFT
// backwards), ←→ and Space to toggle, Enter to send, Esc to close. After
// every key but Enter and Esc an empty price is filled from the quote.
void order_entry_key(Session& session, View& view, const term::KeyEvent& key);

// Draws the form's content into `area`, the pop-up's inside (the frame and
// its title are drawn by the caller).
void render_order_entry(ui::Buffer& buffer, ui::Rect area, const Session& session, const OrderEntry& form);

}  // namespace talvex
