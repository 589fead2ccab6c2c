#pragma once
// The terminal program's application record and its single event loop.
//
// One thread, the main thread, owns the App and runs every loop pass:
// collect a pending connection result, drain broker events into the state
// (journalling order lists first), merge the orders into the session map,
// keep the table selections on their items, follow the selected row to the
// active symbol, draw, wait for a key (or a broker event, or a connection
// result) and dispatch it by mode. Only the connection worker runs
// elsewhere; it shares nothing with the loop but the one-message connect
// queue.

#include "screen/damage.h"
#include "session/session.h"
#include "session/view.h"
#include "talvex/config.h"
#include "talvex/error.h"
#include "term/key.h"

namespace talvex {

struct App {
  // Builds the record for `config`, not connected, on the dashboard.
  explicit App(Config config);

  App(const App&) = delete;
  App& operator=(const App&) = delete;

  Session session;
  View view;
  uint64_t refresh_ms;
};

// Loop steps before drawing: the connection result, the broker events, the
// session orders, the selections and the active symbol. Returns the screen
// regions that changed: none when the pass found nothing new (no result, no
// event, no stream end).
Damage update_from_broker(App& app);

// Hands one key to the handler of the current mode; true means quit.
bool dispatch_key(App& app, const term::KeyEvent& key);

// Runs the full-screen loop until the trader quits. Fails only on terminal
// I/O, after the terminal has been restored.
Result<void> run_tui(App& app);

}  // namespace talvex
