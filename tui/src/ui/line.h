#pragma once
// One line of styled text drawn into one row of the buffer.

#include "ui/buffer.h"
#include "ui/rect.h"
#include "ui/text.h"

namespace talvex::ui {

// Draws one line into a one-row area with the given alignment (the line's
// own alignment wins); shared by paragraphs and table cells.
void render_line(const Line& line, Rect area, Alignment fallback, Buffer& buffer);

}  // namespace talvex::ui
