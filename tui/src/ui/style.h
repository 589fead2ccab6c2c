#pragma once
// Colours and text attributes of one terminal cell.

#include <cstdint>
#include <optional>

namespace talvex::ui {

// The 16 standard terminal colours, plus Reset (the terminal's own default).
enum class Color : uint8_t {
  Reset,
  Black,
  Red,
  Green,
  Yellow,
  Blue,
  Magenta,
  Cyan,
  Gray,      // the normal white (colour 7)
  DarkGray,  // bright black (colour 8)
  LightRed,
  LightGreen,
  LightYellow,
  LightBlue,
  LightMagenta,
  LightCyan,
  White,  // bright white (colour 15)
};

// A set of text attributes, as bit flags.
using Modifiers = uint8_t;
namespace Modifier {
inline constexpr Modifiers NONE = 0;
inline constexpr Modifiers BOLD = 1;
}  // namespace Modifier

// A partial style: absent colours and modifiers not named leave what is
// underneath unchanged when the style is applied to a cell.
struct Style {
  std::optional<Color> fg;
  std::optional<Color> bg;
  Modifiers add_modifier = Modifier::NONE;
  Modifiers sub_modifier = Modifier::NONE;

  constexpr Style with_fg(Color color) const {
    Style style = *this;
    style.fg = color;
    return style;
  }
  constexpr Style with_bg(Color color) const {
    Style style = *this;
    style.bg = color;
    return style;
  }
  constexpr Style bold() const {
    Style style = *this;
    style.add_modifier |= Modifier::BOLD;
    style.sub_modifier &= static_cast<Modifiers>(~Modifier::BOLD);
    return style;
  }
  // This style with `other` laid on top: other's colours win where set,
  // its added modifiers are added and its removed ones removed.
  constexpr Style patch(const Style& other) const {
    Style style = *this;
    if (other.fg) style.fg = other.fg;
    if (other.bg) style.bg = other.bg;
    style.add_modifier =
        static_cast<Modifiers>((style.add_modifier & ~other.sub_modifier) | other.add_modifier);
    style.sub_modifier =
        static_cast<Modifiers>((style.sub_modifier & ~other.add_modifier) | other.sub_modifier);
    return style;
  }

  friend constexpr bool operator==(const Style&, const Style&) = default;
};

// Shorthands for the common cases: fg(Color::Gray), fg_bg(Color::Black, Color::Cyan).bold().
constexpr Style fg(Color color) {
  return Style{}.with_fg(color);
}
constexpr Style fg_bg(Color foreground, Color background) {
  return Style{}.with_fg(foreground).with_bg(background);
}

}  // namespace talvex::ui
