#include "app/app.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "actions/actions.h"
#include "actions/connecting.h"
#include "actions/flatten.h"
#include "app/diagnostics_sink.h"
#include "dashboard/keys.h"
#include "dashboard/render.h"
#include "dashboard/selection.h"
#include "log/debug_log.h"
#include "popups/account_picker.h"
#include "popups/config_editor.h"
#include "popups/order_entry.h"
#include "popups/symbol_line.h"
#include "popups/today_keys.h"
#include "term/terminal.h"

namespace talvex {

App::App(Config config_in) : session(config_in), refresh_ms(config_in.tui.refresh_ms) {}

namespace {

std::optional<std::string> selected_symbol(const Session& session, const View& view) {
  if (view.watchlist_focus) {
    const auto& symbols = session.config.watchlist.symbols;
    if (!view.watchlist_table.selected || *view.watchlist_table.selected >= symbols.size())
      return std::nullopt;
    return symbols[*view.watchlist_table.selected];
  }
  if (view.orders_focus) {
    if (!view.orders_table.selected) return std::nullopt;
    if (!session.connection) return std::nullopt;
    const auto& rows = session.connection->orders.newest_first();
    if (*view.orders_table.selected >= rows.size()) return std::nullopt;
    return rows[*view.orders_table.selected]->instrument;
  }
  const auto& positions = session.state().positions;
  if (!view.positions_table.selected || *view.positions_table.selected >= positions.size())
    return std::nullopt;
  return positions[*view.positions_table.selected].symbol;
}

// The selected row's symbol becomes active when the selection comes to it;
// a symbol chosen on the symbol line meanwhile stays until then.
void follow_active_symbol(Session& session, View& view) {
  auto candidate = selected_symbol(session, view);
  if (!candidate || !session.connection || candidate == session.connection->followed_symbol) return;
  session.connection->followed_symbol = candidate;
  if (candidate == session.active_symbol()) return;
  debug_write(fmt::format("active symbol → {}", *candidate));
  if (session.handle()) subscribe_quotes(session, view, *candidate);
  // The quote subscription's outcome may have ended the connection.
  if (session.connection) session.connection->active_symbol = std::move(candidate);
}

}  // namespace

Damage update_from_broker(App& app) {
  Session& session = app.session;
  View& view = app.view;
  anchor_selections(session, view);
  const auto account_before = session.state().current_account_id();
  const auto selections_before = std::pair(view.positions_table.selected, view.orders_table.selected);
  const auto watchlist_selection_before = view.watchlist_table.selected;
  const auto active_before = session.active_symbol();
  Damage damage = collect_connect_result(session, view) ? Damage::all() : Damage{};
  // Before the events: an account switch's outcome is applied before the
  // answers of the requests that followed it.
  if (apply_finished_actions(session, view)) damage = Damage::all();
  damage |= drain_broker_events(session, view);
  if (collect_today(session, view)) damage = Damage::all();
  const auto now = std::chrono::steady_clock::now();
  if (search_symbol_if_due(session, view, now)) damage = Damage::all();
  if (check_symbol_known(session, view, now)) damage |= Damage{Region::Footer};
  if (expire_flatten_confirm(view, now)) damage |= Damage{Region::Footer};
  if (reconnect_if_due(session, view, now)) damage = Damage::all();
  // The session list belongs to one account: when the current account
  // changes, the previous account's orders must not stay listed.
  if (session.state().current_account_id() != account_before) {
    if (session.connection) {
      session.connection->orders.clear();
      // The new account's list may have been taken in already this pass.
      session.connection->sync_orders();
    }
    damage = Damage::all();
  }
  if (session.connection) session.connection->sync_orders_if_changed();

  place_selections(session, view);
  if (auto* picker = std::get_if<AccountPicker>(&view.mode); picker && !session.state().accounts.empty()) {
    picker->index = std::min(picker->index, session.state().accounts.size() - 1);
  }

  follow_active_symbol(session, view);
  // A moved selection redraws its table; a new active symbol shows in the
  // quote line and picks its row out in the positions table.
  if (view.positions_table.selected != selections_before.first) damage |= Damage{Region::Positions};
  if (view.orders_table.selected != selections_before.second) damage |= Damage{Region::Orders};
  if (view.watchlist_table.selected != watchlist_selection_before) damage |= Damage{Region::Watchlist};
  if (session.active_symbol() != active_before) {
    damage |= Damage{Region::Quote, Region::Watchlist, Region::Positions};
  }
  return damage;
}

bool dispatch_key(App& app, const term::KeyEvent& key) {
  Session& session = app.session;
  View& view = app.view;
  // A release only ends what its press did; repeats act as presses do,
  // except on order hotkeys.
  if (key.kind == term::KeyKind::Release) return false;
  if (std::holds_alternative<Dashboard>(view.mode)) {
    return normal_key(session, view, key.code, key.modifiers, key.kind);
  }
  if (std::holds_alternative<OrderEntry>(view.mode)) {
    order_entry_key(session, view, key);
  } else if (std::holds_alternative<AccountPicker>(view.mode)) {
    account_picker_key(session, view, key);
  } else if (std::holds_alternative<ConfigEditor>(view.mode)) {
    config_editor_key(session, view, key);
  } else if (std::holds_alternative<TodayPopup>(view.mode)) {
    today_key(session, view, key);
  } else if (std::holds_alternative<SymbolLine>(view.mode)) {
    symbol_line_key(session, view, key, std::chrono::steady_clock::now());
  }
  return false;
}

// ---------------------------------------------------------------------------
// The loop.

namespace {

// Passes until the trader quits (success) or the terminal fails.
Result<void> run_loop(App& app, term::Terminal& terminal) {
  const int timeout_ms = static_cast<int>(std::min<uint64_t>(app.refresh_ms, INT32_MAX));
  // Nothing on screen depends on the clock: a pass after a quiet wait that
  // brought no broker news draws nothing. Broker news redraws the regions it
  // changed; a key or a resize redraws everything.
  Damage damage = Damage::all();
  while (true) {
    damage |= update_from_broker(app);
    if (quit_is_due(app.session, app.view)) return {};
    if (damage.any()) {
      auto drawn = terminal.draw_over([&app, damage](ui::Buffer& buffer, ui::Rect area, bool kept) {
        return render(buffer, area, app.session, app.view, kept ? damage : Damage::all());
      });
      if (!drawn) return drawn;
    }
    // A broker event or a connection result ends the wait as a key does.
    std::vector<int> wake_fds;
    if (const auto& connection = app.session.connection) {
      if (connection->events) wake_fds.push_back(connection->events->wake_fd());
      if (connection->actions) {
        if (auto fd = connection->actions->wake_fd()) wake_fds.push_back(*fd);
      }
    }
    if (app.session.connect_rx) wake_fds.push_back(app.session.connect_rx->wake_fd());
    if (app.session.today_rx) wake_fds.push_back(app.session.today_rx->wake_fd());
    // The symbol line's search, its unknown-symbol check and the end of a
    // flatten's confirmation are due at their time, not at the next
    // periodic pass.
    int wait_ms = timeout_ms;
    for (const auto wake : {symbol_line_wake(app.view), flatten_wake(app.view)}) {
      if (!wake) continue;
      const auto until = std::chrono::ceil<std::chrono::milliseconds>(*wake - std::chrono::steady_clock::now());
      wait_ms = std::min(wait_ms, static_cast<int>(std::clamp<int64_t>(until.count(), 0, timeout_ms)));
    }
    auto waited = terminal.wait(wait_ms, wake_fds);
    if (!waited) return fail(waited.error());
    using Kind = term::WaitResult::Kind;
    damage = waited->kind == Kind::Key || waited->kind == Kind::Resize ? Damage::all() : Damage{};
    if (waited->kind == Kind::Key && dispatch_key(app, waited->key)) return {};
  }
}

}  // namespace

Result<void> run_tui(App& app) {
  // Declared before the terminal so that the held lines are printed after
  // the terminal has been restored.
  DiagnosticsHold held_diagnostics(DiagnosticsHold::stderr_is_terminal(),
                                   [](std::string_view line) { debug_write(line); });
  auto terminal = term::Terminal::open();
  if (!terminal) return fail(terminal.error());
  app.view.trend_glyphs = glyph_set_for_term(std::getenv("TERM"));
  app.view.hotkey_guard.set_repeats_reported((*terminal)->reports_key_repeats());
  auto result = run_loop(app, **terminal);
  if (result) do_disconnect(app.session, app.view);
  (*terminal)->restore();
  held_diagnostics.release();
  return result;
}

}  // namespace talvex
