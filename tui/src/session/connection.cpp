/*
 * Folds the state's current orders into the session's own collection, comparing revision numbers
 * to skip the merge when nothing has changed.
 */
#include "session/connection.h"

#include <utility>

namespace talvex {

Connection::Connection(BrokerType broker_type, AppState initial_state)
    : broker(broker_type), state(std::move(initial_state)) {}

void Connection::sync_orders() {
  orders.merge(state.orders);
  synced_orders_revision = state.orders_revision;
}

void Connection::sync_orders_if_changed() {
  if (synced_orders_revision != state.orders_revision) sync_orders();
}

}  // namespace talvex
