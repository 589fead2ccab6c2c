#pragma once
// Keys of the dashboard (no pop-up open): selection, focus, connection,
// refresh, cancel, close, the pop-ups, quit, and the configured hotkeys
// that place limit orders priced off the live quote.

#include <string_view>

#include "session/session.h"
#include "session/view.h"
#include "talvex/state.h"
#include "term/key.h"

namespace talvex {

// Handles one key press (or repeat) in Normal mode; true means quit. Every
// action reports its outcome in view.status.
bool normal_key(Session& session, View& view, const term::KeyCode& code, term::KeyModifiers modifiers,
                term::KeyKind kind = term::KeyKind::Press);

// True when the trader asked to quit while an order was being sent, and
// none is any more.
bool quit_is_due(const Session& session, const View& view);

// Fetches positions and orders again (from a handle that serves snapshots),
// journals and applies them, and asks for the day's order history; on the
// action worker, so the result arrives later.
void refresh(Session& session, View& view);
// Cancels the selected row of the orders table.
void cancel_selected_order(Session& session, View& view);
// Closes the selected row of the positions table.
void close_selected_position(Session& session, View& view);

}  // namespace talvex
