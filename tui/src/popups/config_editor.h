#pragma once
// The configuration editor pop-up: the handlers the loop and the renderer
// call while it is open.

#include "session/config_form.h"
#include "session/session.h"
#include "session/view.h"
#include "term/key.h"
#include "ui/buffer.h"
#include "ui/rect.h"

namespace talvex {

// Flips the choice under the focus (broker, allow live); nothing on a text field.
void toggle_cfg_field(ConfigEditor& editor);

// Keys while the editor is open: typing, Backspace, Tab (with SHIFT
// backwards), ←→ and Space to toggle, Enter to save, Esc to close without
// saving. Saving changes the configuration in force, stores a DXtrade login
// in the credential store (never in the file) and writes the configuration
// to the default path.
void config_editor_key(Session& session, View& view, const term::KeyEvent& key);

// Draws the editor's content into `area`, the pop-up's inside (the frame
// and its title are drawn by the caller).
void render_config_editor(ui::Buffer& buffer, ui::Rect area, const ConfigEditor& editor);

}  // namespace talvex
