#pragma once
// Keeping each table's selection on the item the trader highlighted. A new
// order or a fill can insert rows above the selected one; the selection
// follows the item (the order key, the position), not the row number, so a
// key press acts on what the screen showed. When the item goes away, the
// selection moves to the nearest row.

#include <optional>
#include <string>

#include "session/session.h"
#include "session/view.h"

namespace talvex {

// A position's identity across updates: its uid, else its position code,
// else its symbol.
std::optional<std::string> position_identity(const Position& position);

// Before the rows change: ties each table's selection to the item it shows
// now. A selection moved since the last placement (by a key) takes the item
// under it; otherwise the earlier item stays the anchor.
void anchor_selections(const Session& session, View& view);

// After the rows changed: moves each selection to its anchored item's row,
// or to the nearest row when the item is gone; no selection without rows.
void place_selections(const Session& session, View& view);

}  // namespace talvex
