/*
 * Connects a session with the runner that carries out its broker calls. An action is queued with
 * the runner, and its result comes back as a function that is applied later to session and view.
 * Ending a connection takes the runner away and reports what was left undone.
 */
#include "actions/actions.h"

#include <array>
#include <string_view>
#include <utility>

namespace talvex {

void start_action(Session& session, View& view, BrokerAction action) {
  if (!session.handle()) return;  // no broker to call
  Connection& connection = *session.connection;
  if (!connection.actions) connection.actions = session.make_actions(connection.handle);
  connection.actions->submit(std::move(action));
  apply_finished_actions(session, view);
}

void subscribe_quotes(Session& session, View& view, std::string symbol) {
  // The call runs after this function has returned, so it owns its copy of the symbol.
  auto call = [symbol = std::move(symbol)](const BrokerHandle& handle) -> ActionOutcome {
    const std::array<std::string_view, 1> symbols{symbol};
    (void)handle.subscribe_quotes(symbols);
    return nullptr;
  };
  start_action(session, view, BrokerAction{false, std::move(call)});
}

bool apply_finished_actions(Session& session, View& view) {
  if (!session.connection || !session.connection->actions) return false;
  // The outcomes are moved out first, so the loop does not depend on a runner that one of them may
  // remove.
  auto outcomes = session.connection->actions->take_finished();
  for (auto& outcome : outcomes) {
    // What follows an outcome that ended the connection has no connection
    // to act on.
    if (!session.connection) break;
    if (outcome) outcome(session, view);
  }
  return !outcomes.empty();
}

bool order_under_way(const Session& session) {
  return session.connection && session.connection->actions &&
         session.connection->actions->orders_under_way() > 0;
}

DroppedActions drop_actions(Session& session) {
  if (!session.connection) return {};
  auto flatten = std::exchange(session.connection->flatten, std::nullopt);
  auto actions = std::exchange(session.connection->actions, nullptr);
  if (!actions) return {};
  // With the queue emptied first, the order count that follows covers only a call already running.
  const size_t queued = actions->drop_queued();
  return {queued, actions->orders_under_way() > 0, std::move(flatten)};
}

}  // namespace talvex
