#pragma once
// The configured hotkeys, parsed once when the configuration is taken in:
// each binding's key text becomes a key chord and its action text an
// action, so a key press only compares values.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "talvex/config.h"
#include "term/key.h"

namespace talvex {

enum class HotkeyAction { LimitBuy, LimitSell, ClosePosition, CloseHalf, Unknown };

// "limit_buy", "limit_sell", "close_position", "close_half"; any other text
// is Unknown (the binding stays listed and says so when pressed).
HotkeyAction parse_hotkey_action(std::string_view text);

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

// One configured binding, parsed.
struct Hotkey {
  HotkeyBinding binding;         // as configured: its texts are shown on screen
  std::optional<HotkeyKey> key;  // none: the key text names no key
  HotkeyAction action = HotkeyAction::Unknown;

  friend bool operator==(const Hotkey&, const Hotkey&) = default;
};

std::vector<Hotkey> parse_hotkeys(const std::vector<HotkeyBinding>& bindings);

// The first hotkey whose key is the pressed one, with exactly the pressed
// modifiers or those plus SHIFT (terminals rarely report Shift with a
// character); null when none matches.
const Hotkey* match_hotkey(const std::vector<Hotkey>& hotkeys, const term::KeyCode& code,
                           term::KeyModifiers modifiers);

// True for the actions that send an order: all but Unknown (a close
// position request is an order too).
bool places_order(HotkeyAction action);

}  // namespace talvex
