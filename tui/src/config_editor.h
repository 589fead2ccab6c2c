#pragma once
// The configuration editor pop-up: its fields, and the handlers the loop
// and the renderer call while it is open.

#include <string>

#include "talvex/config.h"
#include "term/key.h"
#include "ui/buffer.h"
#include "ui/rect.h"

namespace talvex {

struct ConfigEditor {
  std::string base_url;
  std::string username;
  std::string password;
  std::string gateway;
  std::string client_id;
  std::string account;
  std::string debug_log;
  std::string message;
  BrokerType broker_type = BrokerType::DxTrade;
  bool allow_live = false;
  // 0 broker, 1 URL, 2 username, 3 password, 4 gateway, 5 client id,
  // 6 account, 7 allow live, 8 debug log.
  int focus = 0;

  // A fresh editor showing the configuration in force; the login comes from
  // the credential store (both empty when it cannot be read).
  static ConfigEditor from_config(const Config& config);

  friend bool operator==(const ConfigEditor&, const ConfigEditor&) = default;
};

struct App;

// Flips the choice under the focus (broker, allow live); nothing on a text field.
void toggle_cfg_field(App& app);

// Keys while the editor is open: typing, Backspace, Tab (with SHIFT
// backwards), ←→ and Space to toggle, Enter to save, Esc to close without
// saving. Saving changes the configuration in force, stores a DXtrade login
// in the credential store (never in the file) and writes the configuration
// to the default path.
void config_editor_key(App& app, const term::KeyEvent& key);

// Draws the editor's content into `area`, the pop-up's inside (the frame
// and its title are drawn by the caller).
void render_config_editor(ui::Buffer& buffer, ui::Rect area, const App& app);

}  // namespace talvex
