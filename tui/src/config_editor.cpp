/*
 * Fills the configuration editor's fields from the configuration in force plus, in builds with a
 * credential store, the stored login, and closes the pop-up on Esc.
 */
#include "config_editor.h"

#include "app.h"

#include <fmt/format.h>

#if TALVEX_CREDENTIALS_AVAILABLE
#include "talvex/credentials.h"
#endif

namespace talvex {

ConfigEditor ConfigEditor::from_config(const Config& config) {
  ConfigEditor editor;
  editor.base_url = config.broker.base_url;
#if TALVEX_CREDENTIALS_AVAILABLE
  // The login comes from the store, not from `config`; when loading fails, both fields simply stay
  // empty.
  if (auto credentials = load_credentials()) {
    editor.username = std::move(credentials->username);
    editor.password = std::move(credentials->password);
  }
#endif
  editor.gateway = config.broker.gateway_address.value_or("");
  // The field holds text, so a set id is formatted and an unset one becomes an empty string.
  editor.client_id = config.broker.client_id ? fmt::format("{}", *config.broker.client_id) : "";
  editor.account = config.account.id.value_or("");
  editor.debug_log = config.tui.debug_log.value_or("");
  editor.broker_type = config.broker.broker_type;
  editor.allow_live = config.account.allow_live;
  return editor;
}

void config_editor_key(App& app, const term::KeyEvent& key) {
  // Only the mode changes here, so closing leaves the configuration as it was.
  if (key.code == term::Key::Esc) app.mode = AppMode::Normal;
}

void render_config_editor(ui::Buffer& buffer, ui::Rect area, const App& app) {
  (void)buffer;
  (void)area;
  (void)app;
}

}  // namespace talvex
