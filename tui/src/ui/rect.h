#pragma once
// A rectangle of terminal cells.

#include <algorithm>
#include <cstdint>

namespace talvex::ui {

struct Rect {
  uint16_t x = 0;
  uint16_t y = 0;
  uint16_t width = 0;
  uint16_t height = 0;

  constexpr uint32_t area() const { return uint32_t{width} * height; }
  constexpr bool is_empty() const { return width == 0 || height == 0; }
  constexpr uint16_t left() const { return x; }
  // One past the last column / row.
  constexpr uint16_t right() const {
    return static_cast<uint16_t>(std::min<uint32_t>(uint32_t{x} + width, 0xFFFF));
  }
  constexpr uint16_t top() const { return y; }
  constexpr uint16_t bottom() const {
    return static_cast<uint16_t>(std::min<uint32_t>(uint32_t{y} + height, 0xFFFF));
  }
  constexpr bool contains(uint16_t px, uint16_t py) const {
    return px >= left() && px < right() && py >= top() && py < bottom();
  }

  // The rectangle shrunk by `horizontal` columns on the left and right and
  // `vertical` rows at the top and bottom; empty (at the centre) when too small.
  constexpr Rect inner(uint16_t horizontal, uint16_t vertical) const {
    if (width < 2 * horizontal || height < 2 * vertical) return Rect{x, y, 0, 0};
    return Rect{static_cast<uint16_t>(x + horizontal), static_cast<uint16_t>(y + vertical),
                static_cast<uint16_t>(width - 2 * horizontal), static_cast<uint16_t>(height - 2 * vertical)};
  }

  // The overlap of both rectangles; width/height 0 when they do not meet.
  constexpr Rect intersection(const Rect& other) const {
    uint16_t x1 = std::max(left(), other.left());
    uint16_t y1 = std::max(top(), other.top());
    uint16_t x2 = std::min(right(), other.right());
    uint16_t y2 = std::min(bottom(), other.bottom());
    return Rect{x1, y1, static_cast<uint16_t>(x2 > x1 ? x2 - x1 : 0),
                static_cast<uint16_t>(y2 > y1 ? y2 - y1 : 0)};
  }

  friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace talvex::ui
