/*
 * Layers a style, an optional block and then the text, passing each line that fits to render_line
 * with a one-row area inside the block.
 */
#include "ui/paragraph.h"

#include "ui/line.h"

namespace talvex::ui {

void Paragraph::render(Rect area, Buffer& buffer) const {
  area = area.intersection(buffer.area());
  buffer.set_style(area, style);
  if (block) {
    block->render(area, buffer);
    area = block->inner(area);
  }
  for (size_t i = 0; i < lines.size() && i < area.height; ++i) {
    render_line(lines[i], Rect{area.x, static_cast<uint16_t>(area.y + i), area.width, 1}, alignment, buffer);
  }
}

}  // namespace talvex::ui
