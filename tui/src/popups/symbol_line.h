#pragma once
// The symbol line: `/` opens an input on the quote line. What the trader
// types (upper-cased) is searched with the broker's symbol search
// `kSymbolSearchDelay` after the last key, on the action worker, and the
// newest answer's suggestions (at most `kMaxSuggestions`) are listed under
// it; ↑↓ choose one, Enter makes the chosen (or typed) symbol active — its
// quote is subscribed and hotkeys and the form act on it — and Esc leaves
// the active symbol as it was. A symbol no suggestion matched that gets no
// quote within `kUnknownSymbolWait` is "Unknown symbol {sym}".

#include <chrono>
#include <optional>

#include "session/session.h"
#include "session/view.h"
#include "term/key.h"
#include "ui/buffer.h"
#include "ui/rect.h"

namespace talvex {

using SteadyTime = std::chrono::steady_clock::time_point;

// Opens the line; "Not connected" without a broker.
void open_symbol_line(Session& session, View& view);

// Keys while the line is open: characters, Backspace, ↑↓, Enter, Esc.
void symbol_line_key(Session& session, View& view, const term::KeyEvent& key, SteadyTime now);

// Starts the search that is due at `now`; true when one started.
bool search_symbol_if_due(Session& session, View& view, SteadyTime now);

// Says "Unknown symbol {sym}" once the symbol made active has had its time
// without a quote; true when the status changed.
bool check_symbol_known(const Session& session, View& view, SteadyTime now);

// When the loop must look again for the line's search or the symbol check.
std::optional<SteadyTime> symbol_line_wake(const View& view);

// Draws the input over `quote_line` and the suggestions in a box under it,
// within `screen`.
void render_symbol_line(ui::Buffer& buffer, ui::Rect quote_line, ui::Rect screen, const SymbolLine& line);

}  // namespace talvex
