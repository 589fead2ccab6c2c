#pragma once
// The dashboard's watchlist keys: `+` puts the active symbol on the
// watchlist, Delete takes the selected watchlist row off it. Both save the
// configuration and say what happened on the status line.

#include "session/session.h"
#include "session/view.h"

namespace talvex {

// Appends the active symbol to the watchlist (nothing when there is none
// or it is listed already; the status says so).
void add_active_to_watchlist(Session& session, View& view);

// Removes the selected watchlist row while the watchlist has the focus;
// otherwise the status says how to get there.
void remove_selected_from_watchlist(Session& session, View& view);

}  // namespace talvex
