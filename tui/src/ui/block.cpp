/*
 * Draws a frame with an optional title into a cell buffer and works out the area left inside it.
 * Rendering goes in layers, later ones overwriting earlier ones: background style, edges, corners,
 * then title. The inner area depends on the borders alone, so a title without a top border takes
 * no row from it.
 */
#include "ui/block.h"

#include "ui/line.h"

namespace talvex::ui {
namespace {

bool has(Borders set, Borders side) {
  return (set & side) != 0;
}

}  // namespace

// Each border takes a cell only while one is left, so sizes stop at zero: width 1 with both side
// borders gives width 0, not a wrapped value.
Rect Block::inner(Rect area) const {
  Rect inside = area;
  if (has(borders, Border::LEFT) && inside.width > 0) {
    ++inside.x;
    --inside.width;
  }
  if (has(borders, Border::TOP) && inside.height > 0) {
    ++inside.y;
    --inside.height;
  }
  if (has(borders, Border::RIGHT) && inside.width > 0) --inside.width;
  if (has(borders, Border::BOTTOM) && inside.height > 0) --inside.height;
  return inside;
}

void Block::render(Rect area, Buffer& buffer) const {
  area = area.intersection(buffer.area());
  // An empty area has no last column or row for the subtractions below.
  if (area.is_empty()) return;
  buffer.set_style(area, style);

  const uint16_t left = area.left();
  const uint16_t right = static_cast<uint16_t>(area.right() - 1);
  const uint16_t top = area.top();
  const uint16_t bottom = static_cast<uint16_t>(area.bottom() - 1);
  if (has(borders, Border::TOP) || has(borders, Border::BOTTOM)) {
    for (uint16_t x = left; x <= right; ++x) {
      if (has(borders, Border::TOP)) buffer.set_string(x, top, "─", border_style);
      if (has(borders, Border::BOTTOM)) buffer.set_string(x, bottom, "─", border_style);
    }
  }
  for (uint16_t y = top; y <= bottom; ++y) {
    if (has(borders, Border::LEFT)) buffer.set_string(left, y, "│", border_style);
    if (has(borders, Border::RIGHT)) buffer.set_string(right, y, "│", border_style);
  }
  auto corner = [&](Borders sides, uint16_t x, uint16_t y, const char* symbol) {
    // Needs both sides; with one, the straight edge runs through the corner cell.
    if ((borders & sides) == sides) buffer.set_string(x, y, symbol, border_style);
  };
  corner(Border::TOP | Border::LEFT, left, top, "┌");
  corner(Border::TOP | Border::RIGHT, right, top, "┐");
  corner(Border::BOTTOM | Border::LEFT, left, bottom, "└");
  corner(Border::BOTTOM | Border::RIGHT, right, bottom, "┘");

  if (title) {
    // The title sits on the top row between the side borders.
    Rect row{area.x, top, area.width, 1};
    if (has(borders, Border::LEFT) && row.width > 0) {
      ++row.x;
      --row.width;
    }
    if (has(borders, Border::RIGHT) && row.width > 0) --row.width;
    render_line(*title, row, Alignment::Left, buffer);
  }
}

}  // namespace talvex::ui
