/*
 * Resets an area's cells to unstyled spaces, clipping it first because Buffer::cell does no bounds
 * check.
 */
#include "ui/clear.h"

namespace talvex::ui {

void Clear::render(Rect area, Buffer& buffer) const {
  Rect clipped = area.intersection(buffer.area());
  for (uint16_t y = clipped.top(); y < clipped.bottom(); ++y) {
    for (uint16_t x = clipped.left(); x < clipped.right(); ++x) buffer.cell(x, y).reset();
  }
}

}  // namespace talvex::ui
