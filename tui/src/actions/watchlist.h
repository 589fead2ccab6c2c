#pragma once
// The watchlist's broker side and its keeping: asking the broker for the
// quotes of every listed symbol, and changing the list in the configuration
// in force and on disk.

#include <string>
#include <vector>

#include "session/session.h"
#include "session/view.h"

namespace talvex {

// Asks the broker, on the action worker, to keep quotes coming for every
// watchlist symbol (with the active symbol's line kept). When the broker's
// market data lines do not reach, the status says "Watchlist exceeds the
// {n} market data lines — {k} symbols without quotes". Nothing without a
// connection.
void subscribe_watchlist(Session& session, View& view);

// Makes `symbols` (normalized) the watchlist, saves the configuration as
// the configuration editor does (to the default path, atomically) and asks
// for the quotes of the new list. The status says `done`, or why the file
// was not written (the list in force keeps the change).
void change_watchlist(Session& session, View& view, std::vector<std::string> symbols, std::string done);

}  // namespace talvex
