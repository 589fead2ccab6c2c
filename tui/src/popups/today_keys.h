#pragma once
// The "today" pop-up in the loop: `h` opens it and reads the journal on a
// worker thread, so the screen stays responsive on a long journal; ↑↓ (or
// k j) scroll; Esc or `h` close.

#include "session/session.h"
#include "session/view.h"
#include "term/key.h"

namespace talvex {

// Opens the pop-up for the current account and starts reading the day's
// fills from the journal.
void open_today(Session& session, View& view);

// Keys while the pop-up is open.
void today_key(Session& session, View& view, const term::KeyEvent& key);

// Takes the worker's summary when it is ready; true when it arrived.
bool collect_today(Session& session, View& view);

}  // namespace talvex
