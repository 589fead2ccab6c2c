#pragma once
// Keys of the dashboard (no pop-up open): selection, focus, connection,
// refresh, cancel, close, the pop-ups, quit, and the configured hotkeys
// that place limit orders priced off the live quote.

#include <optional>
#include <string_view>
#include <vector>

#include "talvex/config.h"
#include "term/key.h"

namespace talvex {

struct App;

// Handles one key press in Normal mode; true means quit. Every action
// reports its outcome in app.status.
bool normal_key(App& app, const term::KeyCode& code, term::KeyModifiers modifiers);

// A binding's key text parsed: "Shift+!", "Alt+1", "Ctrl+x", "Enter", "Space".
struct HotkeyKey {
  term::KeyCode code;
  term::KeyModifiers modifiers = term::KeyModifier::NONE;

  friend bool operator==(const HotkeyKey&, const HotkeyKey&) = default;
};

// Pieces before the last "+" are modifier words ("Shift", "Alt", "Ctrl";
// others are ignored); the last names the key: one byte is that character,
// or one of Enter, Esc, Tab, Backspace, Up, Down, Left, Right, Space. Any
// other key name makes the binding unusable (none).
std::optional<HotkeyKey> parse_hotkey_key(std::string_view text);

// The first binding whose key is the pressed one, with exactly the pressed
// modifiers or those plus SHIFT (terminals rarely report Shift with a
// character); null when none matches.
const HotkeyBinding* match_hotkey(const std::vector<HotkeyBinding>& hotkeys, const term::KeyCode& code,
                                  term::KeyModifiers modifiers);

// The price a hotkey order for `symbol` is sent at: the quote's ask for a
// buy, its bid for a sell, its last when that side is missing, plus
// `offset` when given (for buys and sells alike). None without a price.
std::optional<double> get_limit_price(const App& app, std::string_view symbol, bool is_buy,
                                      std::optional<double> offset);

// Fetches positions and orders again (from a handle that serves snapshots),
// journals and applies them, and asks for the day's order history.
void refresh(App& app);
// Cancels the selected row of the orders table.
void cancel_selected_order(App& app);
// Closes the selected row of the positions table.
void close_selected_position(App& app);

}  // namespace talvex
