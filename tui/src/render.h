#pragma once
// Drawing the whole screen from the session and the view, once per loop pass.

#include "format.h"
#include "popup.h"
#include "session.h"
#include "ui/buffer.h"
#include "ui/rect.h"
#include "view.h"

namespace talvex {

// Draws header, account figures, quote line, the two tables, the footer and
// the pop-up of the current mode over `area`. Reads the session; of the
// view, only the tables' scroll offsets change (they keep the selected row
// visible).
void render(ui::Buffer& buffer, ui::Rect area, const Session& session, View& view);

}  // namespace talvex
