#pragma once
// Blanks an area (under a pop-up) so nothing of what was drawn shows through.

#include "ui/buffer.h"
#include "ui/rect.h"

namespace talvex::ui {

struct Clear {
  void render(Rect area, Buffer& buffer) const;
};

}  // namespace talvex::ui
