#pragma once
// One connection to a broker, from the connect that made it until the
// trader disconnects: which broker, the broker's handle and event stream
// while the link is up, the state the events build, the session's orders,
// the order journal and the active symbol. A lost link that is being made
// again keeps the record (the screen keeps what it showed) without a
// handle; disconnecting drops it whole.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "journal/order_logger.h"
#include "screen/trend_history.h"
#include "session/broker_actions.h"
#include "session/flatten_state.h"
#include "session/session_orders.h"
#include "talvex/broker.h"
#include "talvex/channel.h"
#include "talvex/config.h"
#include "talvex/state.h"

namespace talvex {

struct Connection {
  Connection(BrokerType broker_type, AppState initial_state);

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  Connection(Connection&&) = default;
  Connection& operator=(Connection&&) = default;

  // Copies the state's current orders into `orders` under their order key;
  // orders without a key are skipped.
  void sync_orders();
  // sync_orders() when the state's orders changed since the last one.
  void sync_orders_if_changed();

  BrokerType broker;
  AppState state;
  SessionOrders orders;
  // The state's orders_revision at the last sync; none after the state was
  // replaced. (An account change, which empties `orders`, always comes with
  // a new revision.)
  std::optional<uint64_t> synced_orders_revision;
  std::optional<OrderLogger> journal;
  std::optional<std::string> active_symbol;
  // The selected row's symbol last made active: a symbol chosen on the
  // symbol line stays active until the selection moves to another.
  std::optional<std::string> followed_symbol;
  // Each symbol's recent last prices, for the watchlist's trends.
  std::map<std::string, TrendHistory> trends;

  // The link: none while a lost one is being made again.
  std::shared_ptr<const BrokerHandle> handle;
  std::optional<Receiver<BrokerEvent>> events;
  // The event stream ended while the handle is still held: the screen no
  // longer follows the broker, and says so until disconnect.
  bool stream_lost = false;
  // The broker reported losing its own link to its servers: no order is
  // sent until it reports the link back.
  bool broker_offline = false;
  // The link's broker actions, made for the handle when the first one
  // starts; dropped with the handle.
  std::unique_ptr<ActionRunner> actions;
  // A flatten or cancel all whose requests are on `actions`; ends with them.
  std::optional<FlattenRun> flatten;
};

}  // namespace talvex
