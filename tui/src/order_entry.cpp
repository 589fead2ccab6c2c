/*
 * Starts the order form with fresh fields once a broker handle exists, and leaves it on Esc.
 */
#include "order_entry.h"

#include "app.h"

namespace talvex {

void open_order_entry(App& app, OrderSide side) {
  if (!app.handle) {
    app.status = "Not connected — press c to connect";
    return;
  }
  app.order_entry.reset();
  // Set after reset(), which puts the side back to Buy.
  app.order_entry.side = side;
  app.mode = AppMode::EnterOrder;
}

void order_entry_key(App& app, const term::KeyEvent& key) {
  if (key.code == term::Key::Esc) app.mode = AppMode::Normal;
}

void render_order_entry(ui::Buffer& buffer, ui::Rect area, const App& app) {
  (void)buffer;
  (void)area;
  (void)app;
}

}  // namespace talvex
