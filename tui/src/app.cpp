/*
 * Runs the terminal client around one loop, which takes in broker news, draws if something
 * changed, and sleeps until a key, a wake-up or the timeout. Connecting happens on a detached
 * thread that reports through a channel, and the stream delivers its events through another; the
 * loop alone applies both to App. A connection result installs the session and starts the journal,
 * and do_disconnect takes it all down again. Session orders are merged from the broker's state by
 * revision, with sorted rows and realized figures cached until an order changes.
 */
#include "app.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <limits>
#include <system_error>
#include <thread>
#include <variant>

#include <date/tz.h>
#include <fmt/format.h>

#include "debug_log.h"
#include "diagnostics_sink.h"
#include "keys.h"
#include "render.h"
#include "term/terminal.h"

#if TALVEX_IBKR_AVAILABLE
#include "talvex/ibkr.h"
#endif
#if TALVEX_DXTRADE_AVAILABLE
#include "talvex/dxtrade.h"
#endif

namespace talvex {

// An adapter can be left out of the build. Choosing it then gives a configuration error through
// the same result as a failed connection, so callers need no special case.
ConnectResult connect_broker(const Config& config) {
  if (config.broker.broker_type == BrokerType::Ibkr) {
#if TALVEX_IBKR_AVAILABLE
    return ibkr::connect(config);
#else
    return fail(Error::config("IBKR adapter not built"));
#endif
  }
#if TALVEX_DXTRADE_AVAILABLE
  return dxtrade::connect(config);
#else
  return fail(Error::config("DXtrade adapter not built"));
#endif
}

// refresh_ms reads the member `config`, since the parameter has been moved from by then; `config`
// must therefore be declared before it.
App::App(Config config_in, ConfigEditor editor)
    : config(std::move(config_in)), config_editor(std::move(editor)), refresh_ms(config.tui.refresh_ms) {}

App::App(Config config_in) : App(config_in, ConfigEditor::from_config(config_in)) {}

std::string_view configured_broker_label(const Config& config) {
  return config.broker.broker_type == BrokerType::Ibkr ? "IBKR" : "dxTrade";
}

// Merges and never removes: an order that drops out of the broker's list stays in the session's.
// Orders without a usable key are skipped, as they would all land on one row.
void App::sync_session_orders() {
  for (const auto& order : state.orders) {
    const auto key = order_key(order);
    if (!key || key->empty()) continue;
    session_orders.insert_or_assign(*key, order);
  }
  synced_orders_revision = state.orders_revision;
}

// An unset synced revision equals no number, so resetting it forces a sync on the next pass.
void App::sync_session_orders_if_changed() {
  if (synced_orders_revision != state.orders_revision) sync_session_orders();
}

// ---------------------------------------------------------------------------
// Session orders.

Order& SessionOrders::operator[](const std::string& key) {
  // The caches are dropped before the caller writes through the reference. Finish writing before
  // the next newest_first() or realized(), or they will keep the old values.
  changed();
  return orders_[key];
}

// Returns whether anything changed. An equal order leaves the caches alone, so a broker that
// repeats its list causes no new sort.
bool SessionOrders::insert_or_assign(const std::string& key, const Order& order) {
  auto [it, inserted] = orders_.try_emplace(key, order);
  if (!inserted) {
    if (it->second == order) return false;
    it->second = order;
  }
  changed();
  return true;
}

void SessionOrders::clear() {
  orders_.clear();
  changed();
}

// Sorts on first use and keeps the result. The rows point into `orders_`, so they are good only
// until the next change. Orders with equal times keep the map's order.
const std::vector<const Order*>& SessionOrders::newest_first() const {
  if (!newest_first_) {
    std::vector<const Order*> rows;
    rows.reserve(orders_.size());
    for (const auto& [key, order] : orders_) rows.push_back(&order);
    std::ranges::stable_sort(rows, std::ranges::greater{}, [](const Order* order) { return order_time_key(*order); });
    newest_first_ = std::move(rows);
  }
  return *newest_first_;
}

const std::map<std::string, double>& SessionOrders::realized() const {
  if (!realized_) realized_ = realized_pnl(newest_first());
  return *realized_;
}

// Casting a double outside the int64_t range is undefined, so both ends are cut off first. The
// largest int64_t has no exact double and rounds up to 2^63, which is why the upper test is >= and
// not >.
int64_t saturating_int(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  if (value <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

// The chain id comes first, so orders of one chain share a single row in the session list, the
// latest replacing the one before.
std::optional<std::string> order_key(const Order& order) {
  return order.orderChainId ? order.orderChainId : order.orderId;
}

// Returns a view into `order`, which must outlive it. Times are compared as text, which sorts
// correctly only while they share one format, such as 2024-05-01T10:00:00Z. An order with no time
// gets an empty key and comes last in newest-first lists.
std::string_view order_time_key(const Order& order) {
  if (order.transactionTime) return *order.transactionTime;
  if (order.issueTime) return *order.issueTime;
  return {};
}

// The match is exact and case-sensitive, and a status not listed counts as still open.
bool is_final_status(std::string_view status) {
  static constexpr std::array<std::string_view, 6> kFinal = {"FILLED",   "COMPLETED", "CANCELLED",
                                                             "CANCELED", "REJECTED",  "EXPIRED"};
  return std::ranges::find(kFinal, status) != kFinal.end();
}

std::vector<Order> sorted_orders(const std::map<std::string, Order>& session_orders) {
  std::vector<Order> rows;
  rows.reserve(session_orders.size());
  for (const auto& [key, order] : session_orders) rows.push_back(order);
  std::ranges::stable_sort(
      rows, [](const Order& a, const Order& b) { return order_time_key(a) > order_time_key(b); });
  return rows;
}

// Copies the cached rows, so the result stays valid when the session's orders change.
std::vector<Order> sorted_orders(const SessionOrders& session_orders) {
  std::vector<Order> rows;
  rows.reserve(session_orders.size());
  for (const Order* order : session_orders.newest_first()) rows.push_back(*order);
  return rows;
}

std::pair<int64_t, int64_t> today_order_range_ms(std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  // Midnight is found in local time and converted back, so the offset in force at midnight applies
  // even if the clocks have changed since. At 15:00 UTC on 2 July New York reads 11:00, and the
  // range starts at 04:00 UTC.
  const auto now_ms = time_point_cast<milliseconds>(now);
  const int64_t to = now_ms.time_since_epoch().count();
  constexpr int64_t kFallbackSpanMs = 18LL * 60 * 60 * 1000;
  try {
    const date::time_zone* zone = date::locate_zone("America/New_York");
    const auto local_midnight = date::floor<date::days>(zone->to_local(now_ms));
    // to_sys refuses a midnight that a clock change skipped or repeated.
    const auto from = zone->to_sys(local_midnight);
    return {time_point_cast<milliseconds>(from).time_since_epoch().count(), to};
  } catch (const std::exception&) {
    // Without a usable zone or midnight, the last 18 hours stand in for today.
    return {to - kFallbackSpanMs, to};
  }
}

std::pair<int64_t, int64_t> today_order_range_ms() {
  return today_order_range_ms(std::chrono::system_clock::now());
}

// ---------------------------------------------------------------------------
// Connection lifecycle.

void start_connect(App& app, Config config) {
  // The thread owns its connector, configuration and sender and never touches App, so it can
  // safely be left running. If do_disconnect drops the receiver meanwhile, a late result is simply
  // discarded.
  auto [sender, receiver] = channel<ConnectResult>();
  app.connect_rx = std::move(receiver);
  try {
    std::thread([connector = app.connector, config = std::move(config), sender = std::move(sender)] {
      // An adapter that throws leaves without a result; the loop then
      // reports the worker as gone.
      try {
        (void)sender.send(connector(config));
      } catch (...) {
      }
    }).detach();
  } catch (const std::system_error& error) {
    // No thread was created, so no result will ever come; the attempt is ended here.
    app.connect_rx.reset();
    app.connecting = false;
    app.status = fmt::format("Connection failed: {}", error.what());
  }
}

namespace {

// A journal that fails to open does not stop the session: `order_logger` stays empty and order
// updates are applied without being logged.
void start_journal(App& app) {
  auto logger = OrderLogger::start(app.journal_path.empty() ? default_order_db_path() : app.journal_path);
  if (!logger) {
    debug_write(fmt::format("order logger failed: {}", logger.error()));
    return;
  }
  app.order_logger = std::move(*logger);
}

void take_session(App& app, BrokerSession session) {
  app.broker_name = std::string(session.handle->broker_name());
  // The initial state goes in before the stream starts, so events are applied on top of it. The
  // revision marker is cleared because the new state's number could match the old one.
  app.state = std::move(session.state);
  app.synced_orders_revision.reset();
  auto started = session.streamer->start();
  if (started) {
    // The detached thread is not joined; its end shows up as the closed event queue.
    started->thread.detach();
    app.handle = std::move(session.handle);
    app.event_rx = std::move(started->events);
    app.stream_lost = false;
    app.status = fmt::format("Connected to {}", app.broker_name);
    debug_write(fmt::format("connected to {}", app.broker_name));
  } else {
    // The handle is dropped without disconnect; the initial state stays.
    app.status = fmt::format("Stream failed: {}", started.error());
    debug_write(fmt::format("stream failed: {}", started.error()));
  }
}

// True when a result (or the worker's end) arrived.
bool collect_connect_result(App& app) {
  if (!app.connect_rx) return false;
  auto received = app.connect_rx->try_recv();
  // An empty channel means the worker is still busy. Any other error means it ended without
  // sending a result.
  if (!received && received.error() == RecvError::Empty) return false;
  app.connecting = false;
  app.connect_rx.reset();
  if (!received) {
    app.status = "Connection thread died";
    return true;
  }
  if (!*received) {
    app.status = fmt::format("Connection failed: {}", received->error());
    debug_write(fmt::format("connection failed: {}", received->error()));
    return true;
  }
  take_session(app, std::move(**received));
  start_journal(app);
  return true;
}

// True when an event arrived or the stream ended.
bool drain_broker_events(App& app) {
  if (!app.event_rx) return false;
  // Events are gathered first and applied afterwards, so those queued before the stream closed
  // still count.
  std::vector<BrokerEvent> events;
  bool ended = false;
  while (true) {
    auto event = app.event_rx->try_recv();
    if (!event) {
      // Every stream thread is gone: the prices on screen are frozen. Say
      // so (the handle stays, so `d` still works), and stop waking on the
      // closed queue.
      if (event.error() == RecvError::Disconnected) {
        ended = true;
        // The receiver no longer exists after this, so the loop must be left without another
        // try_recv.
        app.event_rx.reset();
        if (app.handle) {
          app.stream_lost = true;
          app.status = "Stream ended — press d, then c to reconnect";
          debug_write("stream ended");
        }
      }
      break;
    }
    events.push_back(std::move(*event));
  }
  for (auto& event : events) {
    // Logging has to come before apply, which takes the event by move.
    if (auto* update = std::get_if<OrdersUpdated>(&event); update && app.order_logger) {
      app.order_logger->log_orders(update->account_id, update->orders);
    }
    app.state.apply(std::move(event));
  }
  return ended || !events.empty();
}

// With row 4 selected and 3 rows left, the selection moves to row 2, the new last one. An empty
// table loses its selection and scroll offset.
void clamp_selection(ui::TableState& table, size_t rows) {
  if (!table.selected || *table.selected < rows) return;
  if (rows == 0) {
    table.selected.reset();
    table.offset = 0;
  } else {
    table.selected = rows - 1;
  }
}

// The focused table decides. An index past the end, or an order without an instrument, yields no
// symbol.
std::optional<std::string> selected_symbol(const App& app) {
  if (app.orders_focus) {
    if (!app.orders_table.selected) return std::nullopt;
    const auto& rows = app.session_orders.newest_first();
    if (*app.orders_table.selected >= rows.size()) return std::nullopt;
    return rows[*app.orders_table.selected]->instrument;
  }
  if (!app.positions_table.selected || *app.positions_table.selected >= app.state.positions.size()) {
    return std::nullopt;
  }
  return app.state.positions[*app.positions_table.selected].symbol;
}

void follow_active_symbol(App& app) {
  auto candidate = selected_symbol(app);
  // An empty selection keeps the previous symbol active, and an unchanged one sends nothing, so a
  // quote request goes out only when the symbol moves.
  if (!candidate || candidate == app.active_symbol) return;
  debug_write(fmt::format("active symbol → {}", *candidate));
  if (app.handle) {
    const std::array<std::string_view, 1> symbols{*candidate};
    (void)app.handle->subscribe_quotes(symbols);
  }
  // Moved only now, because `symbols` above is a view of the same string.
  app.active_symbol = std::move(candidate);
}

}  // namespace

// Also serves to abandon a connection attempt, whose receiver is dropped here. The handle and the
// logger are taken out of App before they are shut down, so App no longer holds them during those
// calls.
void do_disconnect(App& app) {
  debug_write("disconnecting");
  if (auto handle = std::exchange(app.handle, nullptr)) handle->disconnect();
  if (auto logger = std::exchange(app.order_logger, std::nullopt)) logger->shutdown();
  app.event_rx.reset();
  app.stream_lost = false;
  app.connect_rx.reset();
  app.connecting = false;
  app.broker_name.clear();
  app.state = AppState{};
  app.session_orders.clear();
  // Needed along with the fresh AppState: its revision could equal the one last synced, and its
  // orders would then be passed over.
  app.synced_orders_revision.reset();
  app.positions_table = ui::TableState{};
  app.orders_table = ui::TableState{};
  app.order_entry.reset();
  app.active_symbol.reset();
  app.mode = AppMode::Normal;
  app.status = "Disconnected";
}

bool update_from_broker(App& app) {
  // Read before any news is applied, so a switch by a new session or by an event is noticed below.
  const auto account_before = app.state.current_account_id();
  const bool connected = collect_connect_result(app);
  const bool received = drain_broker_events(app);
  // The session list belongs to one account: when the current account
  // changes, the previous account's orders must not stay listed.
  if (app.state.current_account_id() != account_before) app.session_orders.clear();
  app.sync_session_orders_if_changed();

  // Selections are clamped after the lists have settled and before follow_active_symbol reads
  // them.
  clamp_selection(app.positions_table, app.state.positions.size());
  clamp_selection(app.orders_table, app.session_orders.size());
  if (!app.state.accounts.empty())
    app.account_index = std::min(app.account_index, app.state.accounts.size() - 1);

  follow_active_symbol(app);
  return connected || received;
}

// ---------------------------------------------------------------------------
// Account picker.

namespace {

void switch_to_picked_account(App& app) {
  if (!app.handle || app.account_index >= app.state.accounts.size()) return;
  // A copy, because applying the switch below changes the state this account is read from.
  const Account account = app.state.accounts[app.account_index];
  // An account with no paper flag is treated as live. A blocked pick leaves the picker open for
  // another choice, whereas a failed switch closes it.
  if (!app.config.account.allow_live && account.paper_money != true) {
    app.status = fmt::format("Blocked: {} is a live account (enable allow_live to trade live)", account.id);
    return;
  }
  if (auto switched = app.handle->switch_account(account.id); !switched) {
    app.status = fmt::format("Switch error: {}", switched.error());
  } else {
    // Follow the switch at once: not every broker reports it, and the old
    // account's orders must not flow back in before it does.
    app.state.apply(AccountSwitched{account.id});
    app.session_orders.clear();
    app.status = fmt::format("Switching to {}", account.id);
    // Asks for the day's orders so far on the new account. A failure is only logged, since the
    // switch itself has gone through.
    auto [from, to] = today_order_range_ms();
    if (auto history = app.handle->request_order_history(from, to); !history) {
      debug_write(fmt::format("request_order_history after switch failed: {}", history.error()));
    }
  }
  app.mode = AppMode::Normal;
}

}  // namespace

void account_picker_key(App& app, const term::KeyEvent& key) {
  const size_t count = app.state.accounts.size();
  const term::KeyCode& code = key.code;
  if (code == term::Key::Esc || code.is_char('q')) {
    app.mode = AppMode::Normal;
  } else if (code == term::Key::Up || code.is_char('k')) {
    // Wraps round at both ends: with 3 accounts, Up from 0 gives 3 - 1 = 2 and Down from 2 gives 3
    // % 3 = 0. The count test keeps an empty list from a division by zero.
    if (count > 0) app.account_index = (app.account_index == 0 ? count : app.account_index) - 1;
  } else if (code == term::Key::Down || code.is_char('j')) {
    if (count > 0) app.account_index = (app.account_index + 1) % count;
  } else if (code == term::Key::Enter) {
    switch_to_picked_account(app);
  }
}

// True means quit, which only normal mode can ask for; the other modes handle the key themselves
// and keep the loop going.
bool dispatch_key(App& app, const term::KeyEvent& key) {
  switch (app.mode) {
    case AppMode::Normal:
      return normal_key(app, key.code, key.modifiers);
    case AppMode::EnterOrder:
      order_entry_key(app, key);
      return false;
    case AppMode::PickAccount:
      account_picker_key(app, key);
      return false;
    case AppMode::EditConfig:
      config_editor_key(app, key);
      return false;
  }
  return false;
}

// ---------------------------------------------------------------------------
// The loop.

namespace {

// Passes until the trader quits (success) or the terminal fails.
Result<void> run_loop(App& app, term::Terminal& terminal) {
  // The wait takes an int, so a larger refresh interval is capped instead of wrapping to a
  // negative number.
  const int timeout_ms = static_cast<int>(std::min<uint64_t>(app.refresh_ms, INT32_MAX));
  // Nothing on screen depends on the clock: a pass after a quiet wait that
  // brought no broker news draws nothing.
  bool redraw = true;
  while (true) {
    if (update_from_broker(app)) redraw = true;
    if (redraw) {
      auto drawn = terminal.draw([&app](ui::Buffer& buffer, ui::Rect area) { render(buffer, area, app); });
      if (!drawn) return drawn;
    }
    // A broker event or a connection result ends the wait as a key does.
    std::vector<int> wake_fds;
    // Collected anew on each pass, because either receiver may have been created or dropped since
    // the last wait.
    if (app.event_rx) wake_fds.push_back(app.event_rx->wake_fd());
    if (app.connect_rx) wake_fds.push_back(app.connect_rx->wake_fd());
    auto waited = terminal.wait(timeout_ms, wake_fds);
    if (!waited) return fail(waited.error());
    redraw = waited->kind != term::WaitResult::Kind::Timeout;
    // A quitting key leaves at once, without another draw.
    if (waited->kind == term::WaitResult::Kind::Key && dispatch_key(app, waited->key)) return {};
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
  auto result = run_loop(app, **terminal);
  // After a quit the broker is disconnected while the terminal is still held, so lines written to
  // the standard error output meanwhile do not land on the restored screen until the release.
  if (result) do_disconnect(app);
  (*terminal)->restore();
  held_diagnostics.release();
  return result;
}

}  // namespace talvex
