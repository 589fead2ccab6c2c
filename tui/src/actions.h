#pragma once
// The session's side of the broker actions (broker_actions.h): starting one
// on the connection's runner, applying the outcomes that came back, and
// dropping the queue when the connection goes.

#include <cstddef>

#include "broker_actions.h"
#include "session.h"
#include "view.h"

namespace talvex {

// Queues `action` on the connection's runner (made for the handle when the
// first action comes). Outcomes that are ready are applied at once.
void start_action(Session& session, View& view, BrokerAction action);

// Applies the outcomes of the finished actions in key order; true when any.
bool apply_finished_actions(Session& session, View& view);

// True while an action that sends an order is queued or running.
bool order_under_way(const Session& session);

// Ends the connection's runner: the actions not started are dropped (how
// many is returned); one running finishes without its outcome.
size_t drop_actions(Session& session);

}  // namespace talvex
