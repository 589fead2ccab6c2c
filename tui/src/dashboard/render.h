#pragma once
// Drawing the screen from the session and the view, once per loop pass.

#include "popups/popup.h"
#include "screen/damage.h"
#include "screen/format.h"
#include "session/session.h"
#include "session/view.h"
#include "ui/buffer.h"
#include "ui/rect.h"

namespace talvex {

// Draws header, account figures, quote line, the two tables, the footer and
// the pop-up of the current mode over `area`. Reads the session; of the
// view, only the tables' scroll offsets change (they keep the selected row
// visible).
//
// Only the regions in `damage` are blanked and drawn again (the pop-up, if
// any, whenever something is); the rest of `buffer` must still hold what the
// last render drew there. Returns the rows drawn, across the whole width.
ui::Rect render(ui::Buffer& buffer, ui::Rect area, const Session& session, View& view,
                Damage damage = Damage::all());

}  // namespace talvex
