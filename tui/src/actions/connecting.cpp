#include "actions/connecting.h"

#include <algorithm>
#include <array>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "actions/actions.h"
#include "actions/watchlist.h"
#include "log/debug_log.h"
#include "talvex/account_guard.h"
#include "talvex/ibkr.h"

namespace talvex {
namespace {

void start_journal(const Session& session, Connection& connection) {
  auto logger =
      OrderLogger::start(session.journal_path.empty() ? default_order_db_path() : session.journal_path);
  if (!logger) {
    debug_write(fmt::format("order logger failed: {}", logger.error()));
    return;
  }
  connection.journal = std::move(*logger);
}

// Takes the connected session over: a new connection, or on a reconnect the
// one that lost its link, which keeps its session orders, journal and active
// symbol. False when its stream cannot start: the handle is then dropped
// without disconnect, and the connection keeps the initial state.
bool take_session(Session& session, View& view, BrokerSession broker) {
  const BrokerType broker_type = broker.handle->broker_type();
  if (session.connection) {
    drop_actions(session);  // a runner of an earlier handle
    session.connection->broker = broker_type;
    session.connection->state = std::move(broker.state);
    session.connection->synced_orders_revision.reset();
  } else {
    session.connection.emplace(broker_type, std::move(broker.state));
  }
  Connection& connection = *session.connection;
  auto started = broker.streamer->start();
  if (!started) {
    view.status = fmt::format("Stream failed: {}", started.error());
    debug_write(fmt::format("stream failed: {}", started.error()));
    return false;
  }
  started->thread.detach();
  connection.handle = std::move(broker.handle);
  connection.events = std::move(started->events);
  connection.stream_lost = false;
  connection.broker_offline = false;
  const auto name = broker_type_name(broker_type);
  view.status = fmt::format("Connected to {}", name);
  debug_write(fmt::format("connected to {}", name));
  return true;
}

// What the broker says about its connection and its market data goes to the
// status line; the state has no use for it.
struct Notices {
  Connection& connection;
  View& view;

  void operator()(const ConnectionNotice& notice) const {
    switch (notice.kind) {
      case ConnectionNoticeKind::Lost:
        connection.broker_offline = true;
        view.status = fmt::format("TWS lost its connection to the broker ({}) — waiting", notice.code);
        return;
      case ConnectionNoticeKind::Restored:
        connection.broker_offline = false;
        view.status = fmt::format("TWS connection restored ({}) — data requested again", notice.code);
        return;
      case ConnectionNoticeKind::RestoredDataKept:
        connection.broker_offline = false;
        view.status = fmt::format("TWS connection restored ({})", notice.code);
        return;
      case ConnectionNoticeKind::FarmBroken:
        view.status = fmt::format("TWS: {} ({})", notice.text, notice.code);
        return;
    }
  }
  // A protected entry whose link failed before its last order was sent:
  // the connect cancelled what TWS held of it.
  void operator()(const ProtectedEntryCancelled& cancelled) const {
    view.status = fmt::format("Protected entry {} was not sent — cancelled", cancelled.entry_id);
  }
  void operator()(const MarketDataFailed& failed) const {
    view.status =
        fmt::format("No market data for {}: TWS error {}: {}", failed.symbol, failed.code, failed.text);
  }
  template <class Other>
  void operator()(const Other&) const {}
};

// ---------------------------------------------------------------------------
// Reconnecting.

std::chrono::milliseconds wait_before(const Session& session, int attempt) {
  const auto& waits = session.reconnect_waits;
  if (waits.empty()) return std::chrono::milliseconds(0);
  const size_t index = std::min<size_t>(static_cast<size_t>(std::max(attempt, 1)) - 1, waits.size() - 1);
  return waits[index];
}

void say_reconnecting(const Session& session, View& view) {
  view.status = fmt::format("Connection lost — reconnecting (attempt {})", session.reconnecting->attempt);
}

// What the status adds when a connection's end dropped actions that had not
// started, or the answer to an order that was being sent: whether that
// order was placed only the broker's orders can tell.
std::string dropped_actions_note(const DroppedActions& dropped) {
  std::string note;
  if (dropped.queued > 0) {
    note = fmt::format(" — {} queued {} dropped", dropped.queued, dropped.queued == 1 ? "action" : "actions");
  }
  if (dropped.order_running) note += " — an order was being sent: check the orders table";
  if (const auto& run = dropped.flatten) {
    note += fmt::format(" — {} {} stopped after {}/{} answered: check the tables",
                        run->kind == FlattenKind::Flatten ? "flatten of" : "cancel all on", run->account,
                        run->answered, run->total);
  }
  return note;
}

// A connect that must land on `account`: the configuration's account is
// replaced by it, and a session that comes up on another account is
// dropped with the refusal a switch gets, before anything is traded on it.
ConnectResult connect_to_account(const Connector& connector, Config config, const std::string& account) {
  config.account.id = account;
  auto connected = connector(config);
  if (!connected) return connected;
  const auto current = connected->state.current_account_id();
  if (auto selected = check_account_selected(account, current); !selected) {
    connected->handle->disconnect();
    return std::unexpected(selected.error());
  }
  return connected;
}

// An attempt failed: a refusal stops reconnecting and shows the error as a
// failed connect does; anything else schedules the next attempt.
void reconnect_failed(Session& session, View& view, std::string_view reason, const Error* error,
                      SteadyTime now) {
  debug_write(fmt::format("reconnect attempt {} failed: {}", session.reconnecting->attempt, reason));
  if (error && is_refusal(*error)) {
    do_disconnect(session, view);
    view.status = fmt::format("Connection failed: {}", *error);
    return;
  }
  const int next = session.reconnecting->attempt + 1;
  session.reconnecting->attempt = next;
  session.reconnecting->due = now + wait_before(session, next);
  // A restarted TWS may still hold the session it lost (326): the same id
  // is presented again after the wait, since TWS sends the orders placed
  // before only to the client id that placed them.
  if (error && ibkr::is_client_id_in_use(*error)) {
    view.status = fmt::format("Client id {} is still in use in TWS — retrying",
                              ibkr::configured_client_id(session.config));
    return;
  }
  say_reconnecting(session, view);
}

// The session is back: the active symbol's quotes are asked for again, and
// the orders of its snapshot (those that changed meanwhile among them) are
// journalled.
void reconnected(Session& session, View& view) {
  session.reconnecting.reset();
  Connection& connection = *session.connection;
  view.status = fmt::format("Reconnected to {}", broker_type_name(connection.broker));
  if (connection.active_symbol) subscribe_quotes(session, view, *connection.active_symbol);
  subscribe_watchlist(session, view);
  if (connection.journal && !connection.state.orders.empty()) {
    connection.journal->log_orders(connection.state.current_account_id().value_or(""), connection.state.orders);
  }
}

// What each kind of event changes on screen. Events that change the
// account, the instruments or the destinations redraw everything.
struct DamageOf {
  const std::vector<std::string>& watchlist;
  const std::optional<std::string>& active_symbol;

  // A watchlist symbol's quote redraws its row, and the quote line only
  // when it is the active symbol.
  Damage operator()(const QuoteUpdated& update) const {
    const auto listed = std::ranges::find(watchlist, update.quote.symbol);
    if (listed == watchlist.end()) return {Region::Quote};
    Damage damage = Damage::watchlist_row(static_cast<size_t>(listed - watchlist.begin()));
    if (update.quote.symbol == active_symbol) damage |= Damage{Region::Quote};
    return damage;
  }
  Damage operator()(const MetricsUpdated&) const { return {Region::Account}; }
  Damage operator()(const OrdersUpdated&) const { return {Region::Orders}; }
  Damage operator()(const PositionsUpdated&) const { return {Region::Positions}; }
  Damage operator()(const Heartbeat&) const { return {}; }
  Damage operator()(const auto&) const { return Damage::all(); }
};

}  // namespace

void start_connect(Session& session, View& view, Config config, std::optional<std::string> account) {
  auto [sender, receiver] = channel<ConnectResult>();
  session.connect_rx = std::move(receiver);
  try {
    std::thread([connector = session.connector, config = std::move(config), account = std::move(account),
                 sender = std::move(sender)] {
      // An adapter that throws leaves without a result; the loop then
      // reports the worker as gone.
      try {
        (void)sender.send(account ? connect_to_account(connector, config, *account) : connector(config));
      } catch (...) {
      }
    }).detach();
  } catch (const std::system_error& error) {
    session.connect_rx.reset();
    session.connecting = false;
    view.status = fmt::format("Connection failed: {}", error.what());
  }
}

bool collect_connect_result(Session& session, View& view) {
  if (!session.connect_rx) return false;
  auto received = session.connect_rx->try_recv();
  if (!received && received.error() == RecvError::Empty) return false;
  session.connecting = false;
  session.connect_rx.reset();
  const auto now = std::chrono::steady_clock::now();
  if (!received || !*received) {
    const Error* error = received ? &received->error() : nullptr;
    const std::string reason = error ? error->display() : "the connection thread died";
    if (session.reconnecting) {
      reconnect_failed(session, view, reason, error, now);
    } else if (!error) {
      view.status = "Connection thread died";
    } else {
      view.status = fmt::format("Connection failed: {}", *error);
      debug_write(fmt::format("connection failed: {}", *error));
    }
    return true;
  }
  if (!take_session(session, view, std::move(**received)) && session.reconnecting) {
    reconnect_failed(session, view, view.status, nullptr, now);
    return true;
  }
  // A reconnect replaces the journal writer too: the old one ends with its
  // queue.
  start_journal(session, *session.connection);
  if (session.reconnecting) {
    reconnected(session, view);
  } else {
    subscribe_watchlist(session, view);
  }
  return true;
}

Damage drain_broker_events(Session& session, View& view) {
  if (!session.connection || !session.connection->events) return {};
  Connection& connection = *session.connection;
  std::vector<BrokerEvent> events;
  bool ended = false;
  // The queue reads the broker's socket itself when it runs empty, so a
  // flood that arrives faster than it is read would never end the drain:
  // a pass takes what it can within its budget, and the rest is read on the
  // next pass, after the screen and the keys.
  const auto until = std::chrono::steady_clock::now() + kDrainBudget;
  while (events.empty() || std::chrono::steady_clock::now() < until) {
    auto event = connection.events->try_recv();
    if (!event) {
      if (event.error() == RecvError::Disconnected) {
        ended = true;
        connection.events.reset();
      }
      break;
    }
    events.push_back(std::move(*event));
  }
  Damage damage = ended ? Damage::all() : Damage{};
  const auto received_at = std::chrono::steady_clock::now();
  for (auto& event : events) {
    damage |= std::visit(DamageOf{session.config.watchlist.symbols, connection.active_symbol}, event);
    if (auto* update = std::get_if<QuoteUpdated>(&event); update && update->quote.last) {
      connection.trends[update->quote.symbol].add(received_at, *update->quote.last);
    }
    std::visit(Notices{connection, view}, event);
    const bool orders_event = std::holds_alternative<OrdersUpdated>(event);
    if (auto* update = std::get_if<OrdersUpdated>(&event); update && connection.journal) {
      connection.journal->log_orders(update->account_id, update->orders);
    }
    connection.state.apply(std::move(event));
    // The state keeps only the last list: each goes into the session's
    // orders as it comes, or a burst (a bracket's three orders and their
    // fills, one list each) would leave only its last order up to date.
    if (orders_event) connection.sync_orders_if_changed();
  }
  // Every stream thread is gone: the prices on screen are frozen.
  if (ended && connection.handle) {
    if (session.config.tui.auto_reconnect) {
      begin_reconnect(session, view, std::chrono::steady_clock::now());
    } else {
      // Say so (the handle stays, so `d` still works), and stop waking on
      // the closed queue.
      connection.stream_lost = true;
      view.status = "Stream ended — press d, then c to reconnect";
      debug_write("stream ended");
    }
  }
  return damage;
}

void do_disconnect(Session& session, View& view) {
  debug_write("disconnecting");
  const DroppedActions dropped = drop_actions(session);
  if (auto connection = std::exchange(session.connection, std::nullopt)) {
    if (connection->handle) connection->handle->disconnect();
    if (connection->journal) connection->journal->shutdown();
  }
  session.connect_rx.reset();
  session.connecting = false;
  session.reconnecting.reset();
  view.positions_table = ui::TableState{};
  view.orders_table = ui::TableState{};
  view.mode = Dashboard{};
  view.quit_requested = false;
  view.status = "Disconnected" + dropped_actions_note(dropped);
}

bool is_refusal(const Error& error) {
  static constexpr std::array<ErrorKind, 3> kRefusals = {ErrorKind::LoginFailed, ErrorKind::LiveAccountGuard,
                                                         ErrorKind::Refused};
  return std::ranges::find(kRefusals, error.kind()) != kRefusals.end();
}

void begin_reconnect(Session& session, View& view, SteadyTime now) {
  debug_write("stream ended — reconnecting");
  auto account = session.state().current_account_id();
  const DroppedActions dropped = drop_actions(session);
  if (session.connection) {
    Connection& connection = *session.connection;
    if (auto handle = std::exchange(connection.handle, nullptr)) handle->disconnect();
    connection.events.reset();
    connection.stream_lost = false;
  }
  session.reconnecting = Reconnecting{1, now + wait_before(session, 1), std::move(account)};
  say_reconnecting(session, view);
  view.status += dropped_actions_note(dropped);
}

bool reconnect_if_due(Session& session, View& view, SteadyTime now) {
  if (!session.reconnecting || session.connecting || now < session.reconnecting->due) return false;
  debug_write(fmt::format("reconnect attempt {}", session.reconnecting->attempt));
  session.connecting = true;
  say_reconnecting(session, view);
  start_connect(session, view, session.config, session.reconnecting->account);
  return true;
}

}  // namespace talvex
