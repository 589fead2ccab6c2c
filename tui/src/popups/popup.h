#pragma once
// Pop-ups over the dashboard: where they sit and their frame.

#include <cstdint>
#include <string_view>

#include "ui/buffer.h"
#include "ui/rect.h"

namespace talvex {

// A width x height rectangle centred in `area`, shrunk to fit it.
ui::Rect popup_rect(uint16_t width, uint16_t height, ui::Rect area);

// Blanks `area`, frames it in Cyan with `title` and returns the inside.
ui::Rect popup_frame(ui::Buffer& buffer, ui::Rect area, std::string_view title);

}  // namespace talvex
