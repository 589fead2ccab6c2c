#pragma once
// A frame around an area: plain single-line borders and an optional title.

#include <cstdint>
#include <optional>

#include "ui/buffer.h"
#include "ui/rect.h"
#include "ui/style.h"
#include "ui/text.h"

namespace talvex::ui {

using Borders = uint8_t;
namespace Border {
inline constexpr Borders NONE = 0;
inline constexpr Borders TOP = 1;
inline constexpr Borders RIGHT = 2;
inline constexpr Borders BOTTOM = 4;
inline constexpr Borders LEFT = 8;
inline constexpr Borders ALL = TOP | RIGHT | BOTTOM | LEFT;
}  // namespace Border

struct Block {
  Borders borders = Border::NONE;
  Style border_style;
  Style style;  // laid over the whole area first
  // Drawn on the top border starting one column right of the corner (the
  // title's own alignment, if set, places it within the top edge).
  std::optional<Line> title;

  static Block bordered() {
    Block block;
    block.borders = Border::ALL;
    return block;
  }
  Block& with_title(Line text) {
    title = std::move(text);
    return *this;
  }
  Block& with_border_style(Style border) {
    border_style = border;
    return *this;
  }

  // The area inside the borders.
  Rect inner(Rect area) const;
  void render(Rect area, Buffer& buffer) const;
};

}  // namespace talvex::ui
