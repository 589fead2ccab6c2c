/*
 * Centres a pop-up rectangle and draws its cleared, titled frame, handing back the inside for the
 * caller to fill.
 */
#include "popups/popup.h"

#include <algorithm>
#include <string>

#include "ui/block.h"
#include "ui/clear.h"
#include "ui/text.h"

namespace talvex {

ui::Rect popup_rect(uint16_t width, uint16_t height, ui::Rect area) {
  // Clamping first keeps the differences below from going negative: 60 wide in an area 81 wide
  // starts 10 columns in.
  width = std::min(width, area.width);
  height = std::min(height, area.height);
  return ui::Rect{static_cast<uint16_t>(area.x + (area.width - width) / 2),
                  static_cast<uint16_t>(area.y + (area.height - height) / 2), width, height};
}

ui::Rect popup_frame(ui::Buffer& buffer, ui::Rect area, std::string_view title) {
  ui::Clear{}.render(area, buffer);
  auto block = ui::Block::bordered()
                   .with_title(ui::Line(std::string(title)))
                   .with_border_style(ui::fg(ui::Color::Cyan));
  block.render(area, buffer);
  return block.inner(area);
}

}  // namespace talvex
