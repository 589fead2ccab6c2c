#pragma once
// Key presses as the terminal delivers them, and the decoder from raw
// terminal input bytes to key presses.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace talvex::term {

enum class Key : uint8_t {
  Char,  // a character; see KeyCode::ch
  Backspace,
  Enter,
  Left,
  Right,
  Up,
  Down,
  Home,
  End,
  PageUp,
  PageDown,
  Tab,
  BackTab,  // never produced: Shift+Tab arrives as Tab with SHIFT
  Delete,
  Insert,
  F,  // a function key; see KeyCode::number
  Esc,
};

struct KeyCode {
  Key key = Key::Char;
  char32_t ch = 0;     // Key::Char: the Unicode code point
  uint8_t number = 0;  // Key::F: 1 to 12 (and beyond, when the terminal has them)

  constexpr KeyCode() = default;
  constexpr KeyCode(Key named) : key(named) {}  // NOLINT: KeyCode code = Key::Up reads well
  static constexpr KeyCode character(char32_t c) {
    KeyCode code(Key::Char);
    code.ch = c;
    return code;
  }
  static constexpr KeyCode function(uint8_t n) {
    KeyCode code(Key::F);
    code.number = n;
    return code;
  }

  constexpr bool is_char() const { return key == Key::Char; }
  constexpr bool is_char(char32_t c) const { return key == Key::Char && ch == c; }
  // The character in UTF-8; empty unless is_char().
  std::string utf8() const;

  friend constexpr bool operator==(const KeyCode&, const KeyCode&) = default;
};

// Modifier bits of a key press.
using KeyModifiers = uint8_t;
namespace KeyModifier {
inline constexpr KeyModifiers NONE = 0;
inline constexpr KeyModifiers SHIFT = 1;
inline constexpr KeyModifiers CONTROL = 2;
inline constexpr KeyModifiers ALT = 4;
}  // namespace KeyModifier

// What happened to the key. Only a terminal that speaks the kitty keyboard
// protocol with event types tells repeats and releases apart; everywhere
// else every event is a Press, auto-repeat included.
enum class KeyKind : uint8_t { Press, Repeat, Release };

// One key event. Characters arrive as typed ("C", "!") without SHIFT: a
// terminal does not say whether Shift was held for a character, so the
// hotkey matcher accepts a binding's SHIFT as optional. Named keys carry the
// modifiers the terminal reports (Shift+Tab → Tab + SHIFT, Shift+Up → Up +
// SHIFT); Ctrl+letter arrives as the lower-case letter with CONTROL and an
// Esc-prefixed key as that key with ALT.
struct KeyEvent {
  KeyCode code;
  KeyModifiers modifiers = KeyModifier::NONE;
  KeyKind kind = KeyKind::Press;

  constexpr bool has(KeyModifiers bits) const { return (modifiers & bits) == bits; }

  friend constexpr bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

// What decode_key found at the start of the input.
struct Decoded {
  // The key, or none when the consumed bytes were no key (an unknown escape
  // sequence, a mouse or focus report, invalid UTF-8).
  std::optional<KeyEvent> event;
  // Bytes used from the input; 0 only when the input is empty or incomplete.
  size_t consumed = 0;
};

// Decodes the first key event of raw terminal input (xterm, tmux, screen,
// the Linux console, and the kitty keyboard protocol's "CSI … u" events with
// their event types, alternate keys and associated text). When the bytes may
// be the start of a longer sequence (a lone Esc, an unfinished escape
// sequence or UTF-8 character) and `more_may_follow` is true, nothing is
// consumed: the caller waits briefly for the rest and calls again, with
// false once the wait is over (a lone Esc is then the Esc key). Never reads
// past `input`, for any bytes.
Decoded decode_key(std::span<const uint8_t> input, bool more_may_follow);

// "Up", "Char('a')", "F(5)" with "+SHIFT" etc. and " repeat" or " release"
// appended; for debug lines.
std::string describe(const KeyEvent& event);

}  // namespace talvex::term
