/*
 * Passes broker actions through a mutex-guarded queue to a detached thread and brings their
 * outcomes back over a channel that the loop polls. submit() queues an action, run() takes one at
 * a time and sends a Finished for it, and take_finished() collects what has arrived and lowers the
 * order count. The queue and the handle are shared with the thread, so a call still running when
 * the runner is destroyed keeps both alive. Without a thread, or with the inline runner, submit()
 * makes the call itself and keeps the outcome for the next take_finished().
 */
#include "session/broker_actions.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "talvex/channel.h"

namespace talvex {
namespace {

struct Finished {
  ActionOutcome outcome;
  bool sent_order = false;
};

// The queue the loop fills and the worker empties.
struct WorkQueue {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<BrokerAction> actions;
  bool stopping = false;
};

class ActionWorker : public ActionRunner {
 public:
  // The handle is copied into handle_ before the lambda takes the parameter, since submit() needs
  // it if the thread cannot be started.
  explicit ActionWorker(std::shared_ptr<const BrokerHandle> handle)
      : queue_(std::make_shared<WorkQueue>()), handle_(handle) {
    auto [sender, receiver] = channel<Finished>();
    finished_.emplace(std::move(receiver));
    try {
      std::thread worker([queue = queue_, handle = std::move(handle), sender = std::move(sender)] {
        run(*queue, *handle, sender);
      });
      pthread_setname_np(worker.native_handle(), "broker-actions");
      worker.detach();
    } catch (const std::system_error&) {
      // No worker thread: each action runs at once on the loop's thread,
      // as every broker call did before the worker.
      finished_.reset();
    }
  }

  // Does not wait for a running call, as the thread is detached. Setting stopping under the mutex
  // keeps the worker from missing the wake-up between its check and its wait.
  ~ActionWorker() override {
    std::lock_guard lock(queue_->mutex);
    queue_->stopping = true;
    queue_->actions.clear();
    queue_->arrived.notify_all();
  }

  void submit(BrokerAction action) override {
    if (!finished_) {
      ran_here_.push_back(action.call(*handle_));
      return;
    }
    // Changed only on the loop's thread, so the count needs no lock.
    if (action.sends_order) ++orders_under_way_;
    std::lock_guard lock(queue_->mutex);
    queue_->actions.push_back(std::move(action));
    queue_->arrived.notify_one();
  }

  std::vector<ActionOutcome> take_finished() override {
    std::vector<ActionOutcome> outcomes = std::exchange(ran_here_, {});
    if (!finished_) return outcomes;
    while (auto finished = finished_->try_recv()) {
      if (finished->sent_order && orders_under_way_ > 0) --orders_under_way_;
      outcomes.push_back(std::move(finished->outcome));
    }
    return outcomes;
  }

  std::optional<int> wake_fd() const override {
    if (!finished_) return std::nullopt;
    return finished_->wake_fd();
  }

  size_t orders_under_way() const override { return orders_under_way_; }

  // An action already running has left the queue and stays counted: with one order running and two
  // queued, the count goes from 3 to 1 and the result is 2.
  size_t drop_queued() override {
    std::lock_guard lock(queue_->mutex);
    const size_t dropped = queue_->actions.size();
    for (const auto& action : queue_->actions) {
      if (action.sends_order && orders_under_way_ > 0) --orders_under_way_;
    }
    queue_->actions.clear();
    return dropped;
  }

 private:
  static void run(WorkQueue& queue, const BrokerHandle& handle, const Sender<Finished>& sender) {
    while (true) {
      BrokerAction action;
      {
        std::unique_lock lock(queue.mutex);
        queue.arrived.wait(lock, [&] { return queue.stopping || !queue.actions.empty(); });
        if (queue.stopping) return;
        action = std::move(queue.actions.front());
        queue.actions.pop_front();
      }
      // The lock is released by now, so a slow call does not hold up submit() on the loop's
      // thread.
      ActionOutcome outcome;
      try {
        outcome = action.call(handle);
      } catch (...) {
        // An adapter that throws ends the action without an outcome.
      }
      // Sent even after a throw, with an empty outcome, so that take_finished() still lowers the
      // order count.
      if (!sender.send(Finished{std::move(outcome), action.sends_order})) return;
    }
  }

  std::shared_ptr<WorkQueue> queue_;
  std::shared_ptr<const BrokerHandle> handle_;
  std::optional<Receiver<Finished>> finished_;
  std::vector<ActionOutcome> ran_here_;  // without a worker thread
  size_t orders_under_way_ = 0;
};

class InlineActions : public ActionRunner {
 public:
  explicit InlineActions(std::shared_ptr<const BrokerHandle> handle) : handle_(std::move(handle)) {}

  void submit(BrokerAction action) override { finished_.push_back(action.call(*handle_)); }
  std::vector<ActionOutcome> take_finished() override { return std::exchange(finished_, {}); }
  std::optional<int> wake_fd() const override { return std::nullopt; }
  size_t orders_under_way() const override { return 0; }
  size_t drop_queued() override { return 0; }

 private:
  std::shared_ptr<const BrokerHandle> handle_;
  std::vector<ActionOutcome> finished_;
};

}  // namespace

std::unique_ptr<ActionRunner> start_action_worker(std::shared_ptr<const BrokerHandle> handle) {
  return std::make_unique<ActionWorker>(std::move(handle));
}

std::unique_ptr<ActionRunner> run_actions_inline(std::shared_ptr<const BrokerHandle> handle) {
  return std::make_unique<InlineActions>(std::move(handle));
}

}  // namespace talvex
