#pragma once
// The account picker pop-up: its keys and its drawing.

#include "session/session.h"
#include "session/view.h"
#include "term/key.h"
#include "ui/buffer.h"
#include "ui/rect.h"

namespace talvex {

// ↑↓ (or k j) move the cursor, wrapping; Enter switches to the account
// under it; Esc or q closes.
void account_picker_key(Session& session, View& view, const term::KeyEvent& key);

// Draws the picker centred in `area`.
void render_account_picker(ui::Buffer& buffer, ui::Rect area, const Session& session,
                           const AccountPicker& picker);

}  // namespace talvex
