/*
 * Carries a broker connection from the connect attempt to the disconnect. A detached worker runs
 * the connector and sends its result through a channel, which the loop polls without blocking; a
 * good result fills the session and starts the stream and the order journal. From then on queued
 * broker events are drained into the session's state, and the caller learns which screen regions
 * to redraw. The worker touches neither the session nor the view, so both change only in the
 * calling thread.
 */
#include "connection.h"

#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "debug_log.h"

namespace talvex {
namespace {

// A journal that cannot start is only noted in the debug log, and the connection goes on without
// one. An empty journal_path selects the default database path.
void start_journal(Session& session) {
  auto logger =
      OrderLogger::start(session.journal_path.empty() ? default_order_db_path() : session.journal_path);
  if (!logger) {
    debug_write(fmt::format("order logger failed: {}", logger.error()));
    return;
  }
  session.order_logger = std::move(*logger);
}

void take_session(Session& session, View& view, BrokerSession broker) {
  session.broker_name = std::string(broker.handle->broker_name());
  session.state = std::move(broker.state);
  // The remembered revision belonged to the state just replaced.
  session.synced_orders_revision.reset();
  auto started = broker.streamer->start();
  if (started) {
    // Destroying a joinable std::thread would terminate the program. Once detached, the stream's
    // end shows only through its closed queue.
    started->thread.detach();
    session.handle = std::move(broker.handle);
    session.event_rx = std::move(started->events);
    session.stream_lost = false;
    view.status = fmt::format("Connected to {}", session.broker_name);
    debug_write(fmt::format("connected to {}", session.broker_name));
  } else {
    // The handle is dropped without disconnect; the initial state stays.
    view.status = fmt::format("Stream failed: {}", started.error());
    debug_write(fmt::format("stream failed: {}", started.error()));
  }
}

// What each kind of event changes on screen. Events that change the
// account, the instruments or the destinations redraw everything.
struct DamageOf {
  Damage operator()(const QuoteUpdated&) const { return {Region::Quote}; }
  Damage operator()(const MetricsUpdated&) const { return {Region::Account}; }
  Damage operator()(const OrdersUpdated&) const { return {Region::Orders}; }
  Damage operator()(const PositionsUpdated&) const { return {Region::Positions}; }
  Damage operator()(const Heartbeat&) const { return {}; }
  // Overload resolution prefers the exact matches above, so this catches every other event type,
  // including ones added later.
  Damage operator()(const auto&) const { return Damage::all(); }
};

}  // namespace

void start_connect(Session& session, View& view, Config config) {
  auto [sender, receiver] = channel<ConnectResult>();
  // Replaces any earlier receiver, so the result of a previous attempt still running is never
  // collected.
  session.connect_rx = std::move(receiver);
  try {
    std::thread([connector = session.connector, config = std::move(config), sender = std::move(sender)] {
      // An adapter that throws leaves without a result; the loop then
      // reports the worker as gone.
      try {
        (void)sender.send(connector(config));
      } catch (...) {
      }
    }).detach();
  } catch (const std::system_error& error) {
    // With the receiver left in place, the next collect_connect_result would find the sender gone
    // and overwrite this status with "Connection thread died".
    session.connect_rx.reset();
    session.connecting = false;
    view.status = fmt::format("Connection failed: {}", error.what());
  }
}

// Returns true once an attempt has ended, well or badly, and false while none is pending or the
// worker is still busy.
bool collect_connect_result(Session& session, View& view) {
  if (!session.connect_rx) return false;
  auto received = session.connect_rx->try_recv();
  if (!received && received.error() == RecvError::Empty) return false;
  session.connecting = false;
  // Dropped before the outcome is examined, so each attempt is reported once.
  session.connect_rx.reset();
  if (!received) {
    view.status = "Connection thread died";
    return true;
  }
  if (!*received) {
    view.status = fmt::format("Connection failed: {}", received->error());
    debug_write(fmt::format("connection failed: {}", received->error()));
    return true;
  }
  take_session(session, view, std::move(**received));
  start_journal(session);
  return true;
}

// Empties the queue first and applies the events afterwards, so those that arrived before the
// stream closed still count. Two quote updates and one order update, for example, give damage for
// Quote and Orders together.
Damage drain_broker_events(Session& session, View& view) {
  if (!session.event_rx) return {};
  std::vector<BrokerEvent> events;
  bool ended = false;
  while (true) {
    auto event = session.event_rx->try_recv();
    if (!event) {
      // Every stream thread is gone: the prices on screen are frozen. Say
      // so (the handle stays, so `d` still works), and stop waking on the
      // closed queue.
      if (event.error() == RecvError::Disconnected) {
        ended = true;
        session.event_rx.reset();
        if (session.handle) {
          session.stream_lost = true;
          view.status = "Stream ended — press d, then c to reconnect";
          debug_write("stream ended");
        }
      }
      break;
    }
    events.push_back(std::move(*event));
  }
  Damage damage = ended ? Damage::all() : Damage{};
  for (auto& event : events) {
    damage |= std::visit(DamageOf{}, event);
    // Logging must come before apply, because `update` points into the event that is moved from
    // below.
    if (auto* update = std::get_if<OrdersUpdated>(&event); update && session.order_logger) {
      session.order_logger->log_orders(update->account_id, update->orders);
    }
    session.state.apply(std::move(event));
  }
  return damage;
}

void do_disconnect(Session& session, View& view) {
  debug_write("disconnecting");
  // The session's handle is already null when disconnect runs.
  if (auto handle = std::exchange(session.handle, nullptr)) handle->disconnect();
  if (auto logger = std::exchange(session.order_logger, std::nullopt)) logger->shutdown();
  session.event_rx.reset();
  session.stream_lost = false;
  // A connect still in progress is not stopped, but its result no longer has a receiver.
  session.connect_rx.reset();
  session.connecting = false;
  session.broker_name.clear();
  session.state = AppState{};
  session.orders.clear();
  session.synced_orders_revision.reset();
  session.active_symbol.reset();
  view.positions_table = ui::TableState{};
  view.orders_table = ui::TableState{};
  view.order_entry.reset();
  view.mode = AppMode::Normal;
  view.status = "Disconnected";
}

}  // namespace talvex
