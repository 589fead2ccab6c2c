#include "dashboard/keys.h"

#include <array>
#include <chrono>
#include <cmath>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "actions/actions.h"
#include "actions/connecting.h"
#include "actions/flatten.h"
#include "actions/order_price.h"
#include "actions/protection_sizing.h"
#include "dashboard/watchlist_keys.h"
#include "journal/trading_day.h"
#include "log/debug_log.h"
#include "popups/config_editor.h"
#include "popups/order_entry.h"
#include "popups/symbol_line.h"
#include "popups/today_keys.h"
#include "screen/format.h"
#include "session/hotkeys.h"

namespace talvex {
namespace {

constexpr std::string_view kNotConnected = "Not connected";

// ---------------------------------------------------------------------------
// Selection and focus.

ui::TableState& focused_table(View& view) {
  if (view.watchlist_focus) return view.watchlist_table;
  return view.orders_focus ? view.orders_table : view.positions_table;
}

size_t focused_rows(const Session& session, const View& view) {
  if (view.watchlist_focus) return session.config.watchlist.symbols.size();
  return view.orders_focus ? session.orders().size() : session.state().positions.size();
}

void move_selection(const Session& session, View& view, bool down) {
  const size_t rows = focused_rows(session, view);
  if (rows == 0) return;
  auto& table = focused_table(view);
  const size_t row = table.selected.value_or(0);
  table.selected = down ? (row + 1) % rows : (row == 0 ? rows : row) - 1;
}

// Tab: watchlist → positions → orders → watchlist, past an empty watchlist.
// A table that gets the focus selects its first row when it had none.
void cycle_focus(const Session& session, View& view) {
  const bool to_watchlist = view.orders_focus && !session.config.watchlist.symbols.empty();
  const bool to_orders = !view.orders_focus && !view.watchlist_focus;
  view.watchlist_focus = to_watchlist;
  view.orders_focus = to_orders;
  auto& target = focused_table(view);
  if (!target.selected && focused_rows(session, view) > 0) target.selected = 0;
}

// ---------------------------------------------------------------------------
// Connection and pop-ups.

void connect(Session& session, View& view) {
  const auto now = std::chrono::steady_clock::now();
  if (session.connection && session.connection->stream_lost) {
    // The link is gone, not the trader's choices: back to the same account.
    begin_reconnect(session, view, now);
  }
  if (session.reconnecting && !session.connecting) {
    // The trader does not want to wait for the next attempt.
    session.reconnecting->due = now;
    return;
  }
  if (session.handle() || session.connecting) {
    view.status = "Already connected — press d to disconnect";
    return;
  }
  session.connecting = true;
  view.status = fmt::format("Connecting to {}…", broker_label(session.config.broker.broker_type));
  start_connect(session, view, session.config);
}

void open_account_picker(Session& session, View& view) {
  if (session.state().accounts.empty()) {
    view.status = "No accounts available";
    return;
  }
  // The cursor starts on the current account.
  AccountPicker picker;
  if (const auto& current = session.state().current_account) {
    for (size_t i = 0; i < session.state().accounts.size(); ++i) {
      if (session.state().accounts[i].id == current->id) {
        picker.index = i;
        break;
      }
    }
  }
  view.mode = picker;
}

void open_config_editor(const Session& session, View& view) {
  view.mode = ConfigEditor::from_config(session.config);
}

// ---------------------------------------------------------------------------
// Hotkeys.

// The position code a close sends: uid, else the key's positionCode, else empty.
std::string position_code(const Position& position) {
  if (position.uid) return *position.uid;
  if (position.positionKey && position.positionKey->positionCode) return *position.positionKey->positionCode;
  return {};
}

const Position* position_in(const AppState& state, std::string_view symbol) {
  for (const auto& position : state.positions) {
    if (position.symbol == symbol) return &position;
  }
  return nullptr;
}

// Says why a hotkey priced off the quote must not fire; false when it may.
bool refuse_unpriceable(const Session& session, View& view, const std::string& symbol) {
  if (!delayed_quote_on_live_account(session, symbol)) return false;
  view.status = fmt::format("Quote for {} is delayed — hotkeys need a live quote on a live account", symbol);
  return true;
}

using GuardedKey = HotkeyGuard::GuardedKey;

// Places `order` on the action worker. The status shows `what` with "…"
// until the broker answers, then "{what} → {answer}", or "{label} error:
// {error}"; the guard's window for `key` starts again then.
void send_order(Session& session, View& view, const GuardedKey& key, std::string what, std::string label,
                OrderRequest order) {
  view.status = fmt::format("{} …", what);
  view.hotkey_guard.order_call_started();
  auto call = [order = std::move(order), what = std::move(what), label = std::move(label),
               key](const BrokerHandle& handle) -> ActionOutcome {
    auto placed = handle.place_order(order);
    return [placed = std::move(placed), what, label, key](Session&, View& view) {
      view.status =
          placed ? fmt::format("{} → {}", what, *placed) : fmt::format("{} error: {}", label, placed.error());
      view.hotkey_guard.order_call_returned(key);
    };
  };
  start_action(session, view, BrokerAction{true, std::move(call)});
}

// A binding's entry at `price`: its protection placed by its offsets (the
// stop on the losing side, the target on the winning side), sized by its
// risk when it has one.
EntryPlan hotkey_plan(const HotkeyBinding& binding, Side side, double price) {
  const double winning = side == Side::Buy ? 1.0 : -1.0;
  EntryPlan plan;
  plan.side = side;
  plan.entry = price;
  plan.quantity = binding.quantity.value_or(1.0);
  if (binding.stop_offset) plan.stop = price - winning * *binding.stop_offset;
  if (binding.target_offset) plan.target = price + winning * *binding.target_offset;
  plan.risk = binding.risk;
  return plan;
}

// " SL 98.00 TP 104.00": the protection an order goes out with, either part
// alone; empty without.
std::string protection_suffix(const std::optional<Protection>& protection) {
  if (!protection) return {};
  std::string text;
  if (protection->stop) text += fmt::format(" SL {}", price_text(*protection->stop));
  if (protection->target) text += fmt::format(" TP {}", price_text(*protection->target));
  return text;
}

void hotkey_limit(Session& session, View& view, const Hotkey& hotkey, const std::string& symbol, Side side) {
  if (refuse_unpriceable(session, view, symbol)) return;
  const HotkeyBinding& binding = hotkey.binding;
  const auto price = get_limit_price(session.state(), symbol, side == Side::Buy, binding.price_offset);
  if (!price) {
    view.status = fmt::format("No quote for {} — press r", symbol);
    return;
  }
  const auto sized = size_entry(hotkey_plan(binding, side, *price));
  if (!sized) {
    view.status = sized.error();
    return;
  }
  const std::string protection = protection_suffix(sized->protection);
  debug_write(fmt::format("hotkey {} {} x{} @ {:.2f}{}", binding.action, symbol, sized->quantity, *price,
                          protection));
  const std::string verb = side == Side::Buy ? "Buy" : "Sell";
  OrderRequest order = limit_day_order(symbol, side, sized->quantity, *price);
  order.protection = sized->protection;
  send_order(
      session, view, hotkey.key,
      fmt::format("{} {} ×{} @ {:.2f}{}", verb, symbol, saturating_int(sized->quantity), *price, protection),
      verb, std::move(order));
}

// A position of 0 is no position: closing it would trade the other way.
bool is_open(const Position& position) {
  return position.quantity.value_or(0.0) != 0.0;
}

// How much of a position a close takes out.
enum class CloseSize { Whole, Half };

// Closes `size` of `position` with a day limit order at the quote: a long
// sells at the bid, a short buys at the ask. The half close takes half,
// never less than 1 (not rounded: a position of 3 closes 1.5).
void close_at_quote(Session& session, View& view, const GuardedKey& key, const Position& position,
                    const std::string& symbol, CloseSize size) {
  if (!is_open(position)) {
    view.status = fmt::format("No open position in {}", symbol);
    return;
  }
  if (refuse_unpriceable(session, view, symbol)) return;
  const double held = *position.quantity;
  const bool whole = size == CloseSize::Whole;
  const double quantity = whole ? std::abs(held) : std::max(std::abs(held) * 0.5, 1.0);
  const Side side = held < 0 ? Side::Buy : Side::Sell;
  const auto price = get_limit_price(session.state(), symbol, side == Side::Buy, std::nullopt);
  if (!price) {
    view.status = fmt::format("No quote for {} — press r", symbol);
    return;
  }
  debug_write(
      fmt::format("{} {} x{} @ {:.2f}", whole ? "close" : "hotkey close_half", symbol, quantity, *price));
  const std::string label = whole ? "Close" : "Close ½";
  send_order(session, view, key,
             fmt::format("{} {} ×{} @ {:.2f}", label, symbol, saturating_int(quantity), *price), label,
             limit_day_order(symbol, side, quantity, *price));
}

// Closes the whole position: by the broker's own close request, or with a
// limit order where the broker has none.
void close_whole(Session& session, View& view, const GuardedKey& key, const Position& position,
                 const std::string& symbol) {
  if (!session.handle()->closes_positions()) {
    return close_at_quote(session, view, key, position, symbol, CloseSize::Whole);
  }
  view.status = fmt::format("Closing {} …", symbol);
  view.hotkey_guard.order_call_started();
  auto call = [code = position_code(position), symbol, key](const BrokerHandle& handle) -> ActionOutcome {
    auto closed = handle.close_position(code, symbol);
    return [closed = std::move(closed), symbol, key](Session&, View& view) {
      view.status =
          closed ? fmt::format("Closing {}", symbol) : fmt::format("Close error: {}", closed.error());
      view.hotkey_guard.order_call_returned(key);
    };
  };
  start_action(session, view, BrokerAction{true, std::move(call)});
}

void hotkey_close(Session& session, View& view, const Hotkey& hotkey, const std::string& symbol,
                  CloseSize size) {
  const Position* position = position_in(session.state(), symbol);
  if (!position) {
    view.status = fmt::format("No open position in {}", symbol);
    return;
  }
  if (size == CloseSize::Half) return close_at_quote(session, view, hotkey.key, *position, symbol, size);
  debug_write(fmt::format("hotkey close_position {}", symbol));
  close_whole(session, view, hotkey.key, *position, symbol);
}

void run_hotkey(Session& session, View& view, const Hotkey& hotkey, const std::string& symbol) {
  switch (hotkey.action) {
    case HotkeyAction::LimitBuy:
      return hotkey_limit(session, view, hotkey, symbol, Side::Buy);
    case HotkeyAction::LimitSell:
      return hotkey_limit(session, view, hotkey, symbol, Side::Sell);
    case HotkeyAction::ClosePosition:
      return hotkey_close(session, view, hotkey, symbol, CloseSize::Whole);
    case HotkeyAction::CloseHalf:
      return hotkey_close(session, view, hotkey, symbol, CloseSize::Half);
    case HotkeyAction::Unknown:
      view.status = fmt::format("Unknown hotkey action: {}", hotkey.binding.action);
      return;
  }
}

void fire_hotkey(Session& session, View& view, const term::KeyCode& code, term::KeyModifiers modifiers,
                 term::KeyKind kind) {
  if (!session.handle()) return;
  const Hotkey* hotkey = match_hotkey(session.hotkeys, code, modifiers);
  if (!hotkey) return;
  if (session.connection->broker_offline && places_order(hotkey->action)) {
    view.status = kBrokerOfflineRefusal;
    return;
  }
  const std::chrono::milliseconds guard_window(session.config.tui.hotkey_guard_ms);
  if (!view.hotkey_guard.admit(*hotkey, kind, guard_window)) {
    view.status = fmt::format("Ignored repeated {}", hotkey->binding.key);
    return;
  }
  if (!session.active_symbol()) {
    view.status = "No active symbol — navigate to a position or order first";
    return;
  }
  run_hotkey(session, view, *hotkey, *session.active_symbol());
}

// x on a position: closes it, unless the press repeats the one before (see
// HotkeyGuard).
void close_position_key(Session& session, View& view, term::KeyKind kind) {
  const std::chrono::milliseconds guard_window(session.config.tui.hotkey_guard_ms);
  if (!view.hotkey_guard.admit(OrderKey::PositionClose, kind, guard_window)) {
    view.status = "Ignored repeated x";
    return;
  }
  close_selected_position(session, view);
}

// Runs `action` when a broker is connected, else says so.
template <class Action>
void when_connected(Session& session, View& view, Action action) {
  if (!session.handle()) {
    view.status = kNotConnected;
    return;
  }
  action(session, view);
}

// A refresh that failed part-way: what was fetched before the failure is
// shown, and the status says what failed.
ActionOutcome refresh_failed(Error error, std::optional<std::vector<Position>> positions = std::nullopt,
                             std::string account = {}) {
  return [error = std::move(error), positions = std::move(positions), account = std::move(account)](
             Session& session, View& view) {
    if (positions && session.state().current_account_id().value_or("") == account) {
      session.connection->state.apply(PositionsUpdated{account, *positions});
    }
    view.status = fmt::format("Refresh error: {}", error);
  };
}

// Quits, unless an order is still being sent: then the first q says so and
// the second quits, as does the order's end (quit_is_due).
bool request_quit(const Session& session, View& view) {
  if (!order_under_way(session) || view.quit_requested) return true;
  view.quit_requested = true;
  view.status = "An order is still being sent — press q again to quit";
  return false;
}

// Cancels an entry and its working protective orders, one cancel each on
// the action worker; the status names what went and what failed.
void cancel_group(Session& session, View& view, const std::string& account, const std::string& entry_id,
                  const std::vector<const Order*>& children) {
  std::vector<std::string> ids{entry_id};
  for (const Order* child : children) {
    if (auto key = order_key(*child); key && !key->empty()) ids.push_back(*key);
  }
  view.status = fmt::format("Cancelling {} and its {} protective order{} …", entry_id, ids.size() - 1,
                            ids.size() == 2 ? "" : "s");
  auto call = [account, ids = std::move(ids)](const BrokerHandle& handle) -> ActionOutcome {
    std::vector<std::string> cancelled;
    std::vector<std::string> failed;
    for (const std::string& id : ids) {
      auto answer = handle.cancel_order(account, id);
      if (answer) {
        cancelled.push_back(id);
        continue;
      }
      failed.push_back(failure_status(fmt::format("{}: ", id), answer.error()));
      // An entry that could not be cancelled may have filled: its
      // protective orders now guard its position and stay.
      if (&id == &ids.front()) {
        failed.back() += " — its protective orders stay";
        break;
      }
    }
    return [cancelled = std::move(cancelled), failed = std::move(failed)](Session&, View& view) {
      std::string status =
          cancelled.empty() ? std::string() : fmt::format("Cancelling {}", fmt::join(cancelled, ", "));
      if (!failed.empty()) {
        status += fmt::format("{}Cancel error: {}", status.empty() ? "" : " — ", fmt::join(failed, "; "));
      }
      view.status = std::move(status);
    };
  };
  start_action(session, view, BrokerAction{false, std::move(call)});
}

}  // namespace

bool quit_is_due(const Session& session, const View& view) {
  return view.quit_requested && !order_under_way(session);
}

void refresh(Session& session, View& view) {
  const std::string account = session.state().current_account_id().value_or("");
  view.status = "Refreshing …";
  auto call = [account](const BrokerHandle& handle) -> ActionOutcome {
    // A handle without snapshots answers with empty lists, which would wipe
    // the tables; its data arrives through the event stream instead.
    std::optional<std::vector<Position>> positions;
    std::optional<std::vector<Order>> orders;
    if (handle.serves_snapshots()) {
      auto fetched_positions = handle.get_positions();
      if (!fetched_positions) return refresh_failed(fetched_positions.error());
      auto fetched_orders = handle.get_orders();
      if (!fetched_orders)
        return refresh_failed(fetched_orders.error(), std::move(*fetched_positions), account);
      positions = std::move(*fetched_positions);
      orders = std::move(*fetched_orders);
    }
    const auto [from, to] = today_order_range_ms();
    if (auto history = handle.request_order_history(from, to); !history) {
      debug_write(fmt::format("request_order_history failed: {}", history.error()));
    }
    return [account, positions = std::move(positions), orders = std::move(orders)](Session& session,
                                                                                   View& view) {
      // Snapshots of an account the trader has left meanwhile are not shown.
      Connection& connection = *session.connection;
      if (connection.state.current_account_id().value_or("") == account && positions && orders) {
        connection.state.apply(PositionsUpdated{account, *positions});
        SharedOrders fetched(*orders);
        if (connection.journal) connection.journal->log_orders(account, fetched);
        connection.state.apply(OrdersUpdated{account, std::move(fetched)});
      }
      connection.sync_orders();
      view.status = "Refreshed";
    };
  };
  start_action(session, view, BrokerAction{false, std::move(call)});
}

void cancel_selected_order(Session& session, View& view) {
  const auto& rows = session.orders().newest_first();
  const size_t row = view.orders_table.selected.value_or(0);
  if (row >= rows.size()) {
    view.status = "No order selected — use ↑↓ to select";
    return;
  }
  const Order& order = *rows[row];
  if (is_final(order)) {
    view.status = fmt::format("Order already {}", *order.status);
    return;
  }
  const auto id = order_key(order);
  if (!id || id->empty()) {
    view.status = "No order ID";
    return;
  }
  const std::string account = session.state().current_account_id().value_or("");
  // TWS cancels a bracket's children with their entry; the platform leaves
  // them working, so each goes with its own cancel.
  if (session.connection->broker == BrokerType::DxTrade) {
    if (auto children = working_children(session.orders(), order); !children.empty()) {
      return cancel_group(session, view, account, *id, children);
    }
  }
  view.status = fmt::format("Cancelling {} …", *id);
  auto call = [account, id = *id](const BrokerHandle& handle) -> ActionOutcome {
    auto cancelled = handle.cancel_order(account, id);
    return [cancelled = std::move(cancelled), id](Session&, View& view) {
      view.status =
          cancelled ? fmt::format("Cancelling {}", id) : failure_status("Cancel error: ", cancelled.error());
    };
  };
  start_action(session, view, BrokerAction{false, std::move(call)});
}

void close_selected_position(Session& session, View& view) {
  if (session.connection && session.connection->broker_offline) {
    view.status = kBrokerOfflineRefusal;
    return;
  }
  const size_t row = view.positions_table.selected.value_or(0);
  if (row >= session.state().positions.size()) {
    view.status = "No position selected — use ↑↓ to select";
    return;
  }
  const Position& position = session.state().positions[row];
  std::optional<std::string> symbol = position.symbol;
  if (!symbol && position.positionKey) symbol = position.positionKey->positionCode;
  if (!symbol || symbol->empty()) {
    view.status = "No symbol for position";
    return;
  }
  close_whole(session, view, OrderKey::PositionClose, position, *symbol);
}

bool normal_key(Session& session, View& view, const term::KeyCode& code, term::KeyModifiers modifiers,
                term::KeyKind kind) {
  const bool flatten_key_pressed = code.is_char('F') || code.is_char('K');
  if (!flatten_key_pressed) abandon_flatten(view);
  if (code == term::Key::Up || code.is_char('k')) {
    move_selection(session, view, false);
  } else if (code == term::Key::Down || code.is_char('j')) {
    move_selection(session, view, true);
  } else if (code == term::Key::Tab) {
    cycle_focus(session, view);
  } else if (code.is_char('+')) {
    add_active_to_watchlist(session, view);
  } else if (code == term::Key::Delete) {
    remove_selected_from_watchlist(session, view);
  } else if (code.is_char('a')) {
    when_connected(session, view, open_account_picker);
  } else if (code.is_char('b')) {
    open_order_entry(session, view, Side::Buy);
  } else if (code.is_char('s')) {
    open_order_entry(session, view, Side::Sell);
  } else if (code.is_char('c')) {
    connect(session, view);
  } else if (code.is_char('d')) {
    if (session.handle() || session.connecting || session.reconnecting) {
      do_disconnect(session, view);
    } else {
      view.status = kNotConnected;
    }
  } else if (code.is_char('r')) {
    when_connected(session, view, refresh);
  } else if (code.is_char('x')) {
    if (view.watchlist_focus) {
      view.status = "x closes positions and cancels orders — Delete removes a watchlist symbol";
    } else if (view.orders_focus) {
      when_connected(session, view, cancel_selected_order);
    } else {
      when_connected(session, view,
                     [kind](Session& connected, View& shown) { close_position_key(connected, shown, kind); });
    }
  } else if (code.is_char('h')) {
    open_today(session, view);
  } else if (code.is_char('/')) {
    open_symbol_line(session, view);
  } else if (flatten_key_pressed) {
    flatten_key(session, view, code.is_char('F') ? FlattenKind::Flatten : FlattenKind::CancelAll, kind,
                std::chrono::steady_clock::now(), std::chrono::system_clock::now());
  } else if (code.is_char('q')) {
    return request_quit(session, view);
  } else if (code == term::Key::Esc) {
    open_config_editor(session, view);
  } else {
    fire_hotkey(session, view, code, modifiers, kind);
  }
  return false;
}

}  // namespace talvex
