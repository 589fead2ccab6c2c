/*
 * Turns key presses into changes of the App state and requests to the connected broker. normal_key
 * tries the built-in keys first and hands the rest to fire_hotkey, which finds a configured
 * binding and sends an order or a close for the active symbol. The functions that send requests
 * use app.handle without checking it; when_connected and fire_hotkey make that check before
 * calling them. Refusals and results are reported by overwriting app.status, so the last message
 * written is the one that remains.
 */
#include "keys.h"

#include <array>
#include <cmath>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "app.h"
#include "debug_log.h"

namespace talvex {
namespace {

constexpr std::string_view kNotConnected = "Not connected";

constexpr std::array<std::pair<std::string_view, term::KeyModifiers>, 3> kModifierWords = {{
    {"Shift", term::KeyModifier::SHIFT},
    {"Alt", term::KeyModifier::ALT},
    {"Ctrl", term::KeyModifier::CONTROL},
}};

// Names must match exactly, including case. Space maps to the blank character, so it equals a
// binding that ends in a literal blank.
const std::array<std::pair<std::string_view, term::KeyCode>, 9> kKeyNames = {{
    {"Enter", term::Key::Enter},
    {"Esc", term::Key::Esc},
    {"Tab", term::Key::Tab},
    {"Backspace", term::Key::Backspace},
    {"Up", term::Key::Up},
    {"Down", term::Key::Down},
    {"Left", term::Key::Left},
    {"Right", term::Key::Right},
    {"Space", term::KeyCode::character(U' ')},
}};

// ---------------------------------------------------------------------------
// Selection and focus.

ui::TableState& focused_table(App& app) {
  return app.orders_focus ? app.orders_table : app.positions_table;
}

size_t table_rows(const App& app, bool orders) {
  return orders ? app.session_orders.size() : app.state.positions.size();
}

// Moves the selection in the focused table and wraps at both ends. With five rows, Down from row 4
// gives 0 and Up from row 0 gives 4.
void move_selection(App& app, bool down) {
  const size_t rows = table_rows(app, app.orders_focus);
  // An empty table must leave here, since the modulo below would divide by zero.
  if (rows == 0) return;
  auto& table = focused_table(app);
  const size_t row = table.selected.value_or(0);
  // For Up, row 0 is replaced by the row count before subtracting, so the unsigned value cannot
  // wrap below zero.
  table.selected = down ? (row + 1) % rows : (row == 0 ? rows : row) - 1;
}

void switch_focus(App& app) {
  const bool to_orders = !app.orders_focus;
  auto& target = to_orders ? app.orders_table : app.positions_table;
  // A table that gains focus without a selection starts at its first row; an earlier selection is
  // kept. An empty table stays unselected.
  if (!target.selected && table_rows(app, to_orders) > 0) target.selected = 0;
  app.orders_focus = to_orders;
}

// ---------------------------------------------------------------------------
// Connection and pop-ups.

void connect(App& app) {
  // An attempt still in progress counts as connected here, so pressing the key twice does not
  // start two connections.
  if (app.handle || app.connecting) {
    app.status = "Already connected — press d to disconnect";
    return;
  }
  // Set before the start, so that the check above already holds for the next key press.
  app.connecting = true;
  app.status = fmt::format("Connecting to {}…", configured_broker_label(app.config));
  start_connect(app, app.config);
}

void open_account_picker(App& app) {
  if (app.state.accounts.empty()) {
    app.status = "No accounts available";
    return;
  }
  // The picker opens on the current account, or on the first entry when that account is no longer
  // listed. Without a current account the previous index stays.
  if (const auto& current = app.state.current_account) {
    app.account_index = 0;
    for (size_t i = 0; i < app.state.accounts.size(); ++i) {
      if (app.state.accounts[i].id == current->id) {
        app.account_index = i;
        break;
      }
    }
  }
  app.mode = AppMode::PickAccount;
}

void open_config_editor(App& app) {
  // The editor is filled from the present config each time it opens, so edits left over from an
  // earlier opening are replaced.
  app.config_editor = ConfigEditor::from_config(app.config);
  app.mode = AppMode::EditConfig;
}

// ---------------------------------------------------------------------------
// Hotkeys.

// The position code a close sends: uid, else the key's positionCode, else empty.
std::string position_code(const Position& position) {
  if (position.uid) return *position.uid;
  if (position.positionKey && position.positionKey->positionCode) return *position.positionKey->positionCode;
  return {};
}

// Returns the first position with this symbol, or null. The pointer refers into
// app.state.positions, so it must not be kept across a change to that list.
const Position* position_in(const App& app, std::string_view symbol) {
  for (const auto& position : app.state.positions) {
    if (position.symbol == symbol) return &position;
  }
  return nullptr;
}

// Shared by the limit and half-close hotkeys. The caller must have checked that app.handle is set.
Result<std::string> place_limit_day(const App& app, std::string_view symbol, std::string_view side,
                                    double quantity, double price) {
  return app.handle->place_order(symbol, side, quantity, "LIMIT", price, "DAY", std::nullopt, std::nullopt);
}

// Sends a day limit order priced from the current quote. A binding without a quantity trades 1,
// and without any usable price nothing is sent.
void hotkey_limit(App& app, const HotkeyBinding& binding, const std::string& symbol, bool is_buy) {
  const double quantity = binding.quantity.value_or(1.0);
  const auto price = get_limit_price(app, symbol, is_buy, binding.price_offset);
  if (!price) {
    app.status = fmt::format("No quote for {} — press r", symbol);
    return;
  }
  debug_write(fmt::format("hotkey {} {} x{} @ {:.2f}", binding.action, symbol, quantity, *price));
  const auto placed = place_limit_day(app, symbol, is_buy ? "BUY" : "SELL", quantity, *price);
  const std::string_view verb = is_buy ? "Buy" : "Sell";
  app.status =
      placed ? fmt::format("{} {} ×{} @ {:.2f} → {}", verb, symbol, saturating_int(quantity), *price, *placed)
             : fmt::format("{} error: {}", verb, placed.error());
}

// Asks the broker to close the whole position, without a quote or a limit price, unlike
// hotkey_close_half.
void hotkey_close_position(App& app, const std::string& symbol) {
  const Position* position = position_in(app, symbol);
  if (!position) {
    app.status = fmt::format("No open position in {}", symbol);
    return;
  }
  debug_write(fmt::format("hotkey close_position {}", symbol));
  const auto closed = app.handle->close_position(position_code(*position), symbol);
  app.status = closed ? fmt::format("Closing {}", symbol) : fmt::format("Close error: {}", closed.error());
}

// Reduces a position with a limit order on the opposite side: long 300 sells 150, short 40 buys
// 20. The price comes from the quote without an offset.
void hotkey_close_half(App& app, const std::string& symbol) {
  const Position* position = position_in(app, symbol);
  if (!position) {
    app.status = fmt::format("No open position in {}", symbol);
    return;
  }
  const double quantity = position->quantity.value_or(0.0);
  const double size = std::max(std::abs(quantity) * 0.5, 1.0);
  // A negative quantity is a short position, which is reduced by buying.
  const bool is_buy = quantity < 0;
  const auto price = get_limit_price(app, symbol, is_buy, std::nullopt);
  if (!price) {
    app.status = fmt::format("No quote for {} — press r", symbol);
    return;
  }
  debug_write(fmt::format("hotkey close_half {} x{} @ {:.2f}", symbol, size, *price));
  const auto placed = place_limit_day(app, symbol, is_buy ? "BUY" : "SELL", size, *price);
  app.status =
      placed ? fmt::format("Close ½ {} ×{} @ {:.2f} → {}", symbol, saturating_int(size), *price, *placed)
             : fmt::format("Close ½ error: {}", placed.error());
}

// Runs the binding that matches the key. Without a connection, or for an unbound key, it returns
// silently and leaves the status as it was, because any key not built in ends up here.
void fire_hotkey(App& app, const term::KeyCode& code, term::KeyModifiers modifiers) {
  if (!app.handle) return;
  const HotkeyBinding* binding = match_hotkey(app.config.hotkeys, code, modifiers);
  if (!binding) return;
  if (!app.active_symbol) {
    app.status = "No active symbol — navigate to a position or order first";
    return;
  }
  // A copy, so the name stays valid while the handlers change app.
  const std::string symbol = *app.active_symbol;
  if (binding->action == "limit_buy" || binding->action == "limit_sell") {
    hotkey_limit(app, *binding, symbol, binding->action == "limit_buy");
  } else if (binding->action == "close_position") {
    hotkey_close_position(app, symbol);
  } else if (binding->action == "close_half") {
    hotkey_close_half(app, symbol);
  } else {
    // Actions are plain text from the config and are only checked here, so a misspelt one shows up
    // when its key is pressed.
    app.status = fmt::format("Unknown hotkey action: {}", binding->action);
  }
}

// Runs `action` when a broker is connected, else says so.
template <class Action>
void when_connected(App& app, Action action) {
  if (!app.handle) {
    app.status = kNotConnected;
    return;
  }
  action(app);
}

}  // namespace

// Reads text such as "Ctrl+Shift+B": each word before a plus sign adds its modifier bit, and what
// follows the last plus is the key. That key is a single byte taken as a character, or one of
// kKeyNames. Anything else, including empty text, gives no key.
std::optional<HotkeyKey> parse_hotkey_key(std::string_view text) {
  HotkeyKey parsed;
  size_t start = 0;
  for (size_t plus = text.find('+'); plus != std::string_view::npos; plus = text.find('+', start)) {
    const std::string_view word = text.substr(start, plus - start);
    for (const auto& [name, bit] : kModifierWords) {
      if (word == name) parsed.modifiers |= bit;
    }
    start = plus + 1;
  }
  const std::string_view name = text.substr(start);
  if (name.size() == 1) {
    // The cast keeps a byte above 127 from becoming negative where char is signed.
    parsed.code = term::KeyCode::character(static_cast<unsigned char>(name[0]));
    return parsed;
  }
  for (const auto& [key_name, code] : kKeyNames) {
    if (name == key_name) {
      parsed.code = code;
      return parsed;
    }
  }
  return std::nullopt;
}

// Returns the first binding in config order that matches, so an earlier one wins over a duplicate.
// The pointer refers into the given vector. Bindings whose key text cannot be parsed are skipped.
const HotkeyBinding* match_hotkey(const std::vector<HotkeyBinding>& hotkeys, const term::KeyCode& code,
                                  term::KeyModifiers modifiers) {
  // Terminals often send a shifted letter as its capital without reporting Shift. Adding the bit
  // lets a bare 'B' match "Shift+B". The reverse does not hold: a press reported with Shift does
  // not match a binding written without it.
  const auto with_shift = static_cast<term::KeyModifiers>(modifiers | term::KeyModifier::SHIFT);
  for (const auto& binding : hotkeys) {
    const auto key = parse_hotkey_key(binding.key);
    if (key && key->code == code && (key->modifiers == modifiers || key->modifiers == with_shift))
      return &binding;
  }
  return nullptr;
}

// A buy starts from the ask and a sell from the bid; if that side is missing, the last price is
// used. The offset is added with its own sign for both sides: ask 10.00 with 0.05 gives 10.05, and
// lowering a sell takes a negative offset.
std::optional<double> get_limit_price(const App& app, std::string_view symbol, bool is_buy,
                                      std::optional<double> offset) {
  const auto found = app.state.quotes.find(std::string(symbol));
  if (found == app.state.quotes.end()) return std::nullopt;
  const PriceQuote& quote = found->second;
  auto price = is_buy ? quote.ask : quote.bid;
  if (!price) price = quote.last;
  if (!price) return std::nullopt;
  return *price + offset.value_or(0.0);
}

// Reloads positions, then orders, then asks for today's order history. It needs a connected
// handle. If the orders fail, the new positions are already applied and stay.
void refresh(App& app) {
  const std::string account = app.state.current_account_id().value_or("");
  // A handle without snapshots answers with empty lists, which would wipe
  // the tables; its data arrives through the event stream instead.
  if (app.handle->serves_snapshots()) {
    auto positions = app.handle->get_positions();
    if (!positions) {
      app.status = fmt::format("Refresh error: {}", positions.error());
      return;
    }
    app.state.apply(PositionsUpdated{account, std::move(*positions)});
    auto orders = app.handle->get_orders();
    if (!orders) {
      app.status = fmt::format("Refresh error: {}", orders.error());
      return;
    }
    // Logged before the next line moves the list away.
    if (app.order_logger) app.order_logger->log_orders(account, *orders);
    app.state.apply(OrdersUpdated{account, std::move(*orders)});
  }
  app.sync_session_orders();
  const auto [from, to] = today_order_range_ms();
  // A failed history request goes only to the debug log, and the status still reads "Refreshed",
  // since the steps before it succeeded.
  if (auto history = app.handle->request_order_history(from, to); !history) {
    debug_write(fmt::format("request_order_history failed: {}", history.error()));
  }
  app.status = "Refreshed";
}

// The table row is an index into the newest-first list, so the table has to show orders in that
// same order. Without a selection the first row is used, and an empty list ends in the message
// below.
void cancel_selected_order(App& app) {
  const auto& rows = app.session_orders.newest_first();
  const size_t row = app.orders_table.selected.value_or(0);
  if (row >= rows.size()) {
    app.status = "No order selected — use ↑↓ to select";
    return;
  }
  const Order& order = *rows[row];
  // An order without a status is not treated as final, so its cancel is still sent.
  if (order.status && is_final_status(*order.status)) {
    app.status = fmt::format("Order already {}", *order.status);
    return;
  }
  const auto id = order_key(order);
  if (!id || id->empty()) {
    app.status = "No order ID";
    return;
  }
  const std::string account = app.state.current_account_id().value_or("");
  const auto cancelled = app.handle->cancel_order(account, *id);
  app.status =
      cancelled ? fmt::format("Cancelling {}", *id) : fmt::format("Cancel error: {}", cancelled.error());
}

// Works on the selected row, or on the first when none is selected, rather than on the active
// symbol that the hotkeys use.
void close_selected_position(App& app) {
  const size_t row = app.positions_table.selected.value_or(0);
  if (row >= app.state.positions.size()) {
    app.status = "No position selected — use ↑↓ to select";
    return;
  }
  const Position& position = app.state.positions[row];
  std::optional<std::string> symbol = position.symbol;
  // The position code stands in when the symbol is absent. A symbol that is present but empty is
  // not replaced and is refused below.
  if (!symbol && position.positionKey) symbol = position.positionKey->positionCode;
  if (!symbol || symbol->empty()) {
    app.status = "No symbol for position";
    return;
  }
  const auto closed = app.handle->close_position(position_code(position), *symbol);
  app.status = closed ? fmt::format("Closing {}", *symbol) : fmt::format("Close error: {}", closed.error());
}

// Returns true only for 'q'; every other key returns false. Built-in keys are compared by code
// alone and come first, so a hotkey on one of them, such as "Ctrl+b" or "Tab", does not reach
// fire_hotkey.
bool normal_key(App& app, const term::KeyCode& code, term::KeyModifiers modifiers) {
  if (code == term::Key::Up || code.is_char('k')) {
    move_selection(app, false);
  } else if (code == term::Key::Down || code.is_char('j')) {
    move_selection(app, true);
  } else if (code == term::Key::Tab) {
    switch_focus(app);
  } else if (code.is_char('a')) {
    when_connected(app, open_account_picker);
  } else if (code.is_char('b')) {
    open_order_entry(app, OrderSide::Buy);
  } else if (code.is_char('s')) {
    open_order_entry(app, OrderSide::Sell);
  } else if (code.is_char('c')) {
    connect(app);
  } else if (code.is_char('d')) {
    // Also accepted while connecting, so a pending attempt can be given up.
    if (app.handle || app.connecting) {
      do_disconnect(app);
    } else {
      app.status = kNotConnected;
    }
  } else if (code.is_char('r')) {
    when_connected(app, refresh);
  } else if (code.is_char('x')) {
    // The focused table decides what the key does: cancel an order or close a position.
    when_connected(app, app.orders_focus ? cancel_selected_order : close_selected_position);
  } else if (code.is_char('q')) {
    return true;
  } else if (code == term::Key::Esc) {
    open_config_editor(app);
  } else {
    fire_hotkey(app, code, modifiers);
  }
  return false;
}

}  // namespace talvex
