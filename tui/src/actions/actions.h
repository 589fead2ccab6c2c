#pragma once
// The session's side of the broker actions (broker_actions.h): starting one
// on the connection's runner, applying the outcomes that came back, and
// dropping the queue when the connection goes.

#include <cstddef>
#include <optional>
#include <string>

#include "session/broker_actions.h"
#include "session/session.h"
#include "session/view.h"

namespace talvex {

// Queues `action` on the connection's runner (made for the handle when the
// first action comes); without a connection there is nothing to call.
// Outcomes that are ready are applied at once.
void start_action(Session& session, View& view, BrokerAction action);

// Asks the broker for `symbol`'s quotes, on the action worker (a platform
// answers it with a request of its own); a failure is passed over, as the
// quote line then says "no quote".
void subscribe_quotes(Session& session, View& view, std::string symbol);

// Applies the outcomes of the finished actions in key order; true when any.
bool apply_finished_actions(Session& session, View& view);

// True while an action that sends an order is queued or running.
bool order_under_way(const Session& session);

// What ending a connection's runner left undone.
struct DroppedActions {
  size_t queued = 0;           // actions that had not started, dropped
  bool order_running = false;  // an order call was under way: its answer is lost
  std::optional<FlattenRun> flatten;  // a flatten or cancel all cut short
};

// Ends the connection's runner: the actions not started are dropped; one
// running finishes without its outcome.
DroppedActions drop_actions(Session& session);

}  // namespace talvex
