#pragma once
// Broker calls started by keys and forms run off the loop's thread: on one
// action worker per connection, one at a time, in the order the keys were
// pressed. Each call's outcome comes back to the loop, which applies it to
// the session and the view; meanwhile the loop keeps drawing quotes and
// reading keys.
//
// An action is split where the threads meet: its call runs on the worker
// with the broker handle and nothing else, and returns the outcome, which
// runs on the loop's thread. A call therefore never touches the session,
// and an outcome never calls the broker.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "talvex/broker.h"

namespace talvex {

struct Session;
struct View;

// What an action's call hands back: applied on the loop's thread.
using ActionOutcome = std::function<void(Session&, View&)>;
// An action's broker call: runs on the worker.
using ActionCall = std::function<ActionOutcome(const BrokerHandle&)>;

struct BrokerAction {
  bool sends_order = false;  // quitting asks twice while one is under way
  ActionCall call;
};

// Runs the actions of one connection. Every member is called on the loop's
// thread.
class ActionRunner {
 public:
  virtual ~ActionRunner() = default;
  virtual void submit(BrokerAction action) = 0;
  // The outcomes of the actions finished since the last call, in key order.
  virtual std::vector<ActionOutcome> take_finished() = 0;
  // Readable while a finished action waits; none for a runner that
  // finishes each action inside submit().
  virtual std::optional<int> wake_fd() const = 0;
  // Actions that send an order and have not finished (queued or running).
  virtual size_t orders_under_way() const = 0;
  // Drops the actions that have not started; how many.
  virtual size_t drop_queued() = 0;
};

// Makes the runner of a connection's handle.
using ActionRunnerFactory = std::function<std::unique_ptr<ActionRunner>(std::shared_ptr<const BrokerHandle>)>;

// A worker thread of its own. Dropping the runner drops the queued actions;
// one already running finishes on its thread, and its outcome is dropped.
std::unique_ptr<ActionRunner> start_action_worker(std::shared_ptr<const BrokerHandle> handle);

// Runs each action inside submit(), on the caller's thread: for tests of
// the terminal's own logic, which then read each outcome at once.
std::unique_ptr<ActionRunner> run_actions_inline(std::shared_ptr<const BrokerHandle> handle);

}  // namespace talvex
