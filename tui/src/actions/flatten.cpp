/*
 * Turns presses of two keys into a confirmed batch of broker requests. The first press builds a
 * plan from the session's state, stores a confirmation in the view and may ask the broker for
 * fresher positions and missing quotes; a matching second press builds the plan anew and sends it.
 * Each request is a call that is given just the broker handle and returns an outcome, and it is
 * the outcome that touches session and view. The outcomes count into the run kept on the
 * connection, which blocks further presses until its last answer clears it.
 */
#include "actions/flatten.h"

#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "actions/actions.h"
#include "actions/flatten_plan.h"
#include "actions/order_price.h"
#include "journal/trading_day.h"
#include "log/debug_log.h"
#include "screen/format.h"

namespace talvex {
namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

std::string_view kind_name(FlattenKind kind) {
  return kind == FlattenKind::Flatten ? "Flatten" : "Cancel all";
}

char kind_key(FlattenKind kind) {
  return kind == FlattenKind::Flatten ? 'F' : 'K';
}

// The run's requests wait for one another on the worker, which runs them
// one at a time; on IBKR they also keep a pause between them.
class Pacer {
 public:
  explicit Pacer(std::chrono::milliseconds pause) : pause_(pause) {}

  // The spacing is measured from the moment a request is let through, not from its answer. With a
  // pause of 50 ms, a request that took 20 ms makes the next one sleep about 30 ms, and one that
  // took 80 ms makes it sleep not at all. The first call finds next_ at the clock's epoch and goes
  // straight on.
  void wait() {
    if (pause_.count() == 0) return;
    const auto now = std::chrono::steady_clock::now();
    if (next_ > now) std::this_thread::sleep_for(next_ - now);
    next_ = std::chrono::steady_clock::now() + pause_;
  }

 private:
  std::chrono::milliseconds pause_;
  SteadyTime next_{};
};

std::string other_clients_note(size_t left) {
  if (left == 0) return {};
  return fmt::format(" — {} orders of other clients left — cancel them in TWS", left);
}

// Needs a live handle, which flatten_key checks first. The scene only borrows the orders,
// positions and quotes of the session, so it must not outlive this call; the returned plan holds
// its own copies of keys and symbols.
FlattenPlan plan_for(const Session& session, FlattenKind kind, std::chrono::system_clock::time_point wall_now) {
  const BrokerHandle* handle = session.handle();
  const auto& orders = session.orders().newest_first();
  FlattenScene scene;
  scene.kind = kind;
  scene.broker = handle->broker_type();
  scene.orders = orders;
  scene.positions = session.state().positions;
  scene.quotes = &session.state().quotes;
  scene.may_cancel = [handle](const Order& order) { return handle->may_cancel(order); };
  scene.regular_hours = in_regular_hours(wall_now);
  return plan_flatten(scene);
}

std::string prompt(FlattenKind kind, const std::string& account, const FlattenPlan& plan) {
  if (kind == FlattenKind::Flatten) {
    return fmt::format("Flatten {}: cancel {} orders, close {} positions — press F again to confirm", account,
                       plan.orders(), plan.positions());
  }
  return fmt::format("Cancel {} working orders on {}? press K again", plan.orders(), account);
}

std::string nothing_to_do(FlattenKind kind, const std::string& account, const FlattenPlan& plan) {
  const std::string what = kind == FlattenKind::Flatten ? fmt::format("Nothing to flatten on {}", account)
                                                        : fmt::format("No working orders on {}", account);
  return what + other_clients_note(plan.left_to_other_clients);
}

std::string progress(const FlattenRun& run) {
  if (run.kind == FlattenKind::Flatten) {
    return fmt::format("Flattening {}: {}/{} sent", run.account, run.answered, run.total);
  }
  return fmt::format("Cancelling all on {}: {}/{} sent", run.account, run.answered, run.total);
}

// A run with failures is worded as an attempt ("Flatten", "Cancel all") rather than as done
// ("Flattened", "Cancelled"), and the failures follow, joined by semicolons. Orders left to other
// clients do not count as a failure; they are noted at the end.
std::string summary(const FlattenRun& run) {
  std::string text;
  const bool failed = !run.failures.empty();
  if (run.kind == FlattenKind::Flatten) {
    text = fmt::format("{} {}: {} orders cancelled, {} positions closed", failed ? "Flatten" : "Flattened",
                       run.account, run.cancelled, run.closed);
  } else {
    text = failed ? fmt::format("Cancel all {}: {} orders cancelled", run.account, run.cancelled)
                  : fmt::format("Cancelled {} orders on {}", run.cancelled, run.account);
  }
  if (failed) text += fmt::format(" — failed: {}", fmt::join(run.failures, "; "));
  return text + other_clients_note(run.left_to_other_clients);
}

// Counts one answer into the run and shows where it stands.
void count_answer(Session& session, View& view, const std::function<void(FlattenRun&)>& count) {
  // An answer can come back after the connection was dropped or its run ended; there is then
  // nothing to count it into, and the status stays as it is.
  if (!session.connection || !session.connection->flatten) return;
  FlattenRun& run = *session.connection->flatten;
  ++run.answered;
  count(run);
  if (!run.done()) {
    view.status = progress(run);
    return;
  }
  // The summary has to be built before the reset below, which destroys the run that `run` refers
  // to. Once it is reset, flatten_key accepts presses again.
  view.status = summary(run);
  debug_write(fmt::format("flatten ended: {}", view.status));
  session.connection->flatten.reset();
}

// The key and account are captured by value because the call runs later, and the outcome copies
// `cancel` again since it outlives the call. The pacer is shared by the requests of one run, so
// the pause holds across cancels and closes alike.
void send_cancel(Session& session, View& view, const std::shared_ptr<Pacer>& pacer, const std::string& account,
                 FlattenCancel cancel) {
  auto call = [pacer, account, cancel = std::move(cancel)](const BrokerHandle& handle) -> ActionOutcome {
    pacer->wait();
    auto cancelled = handle.cancel_order(account, cancel.key);
    return [cancelled = std::move(cancelled), cancel](Session& session, View& view) {
      count_answer(session, view, [&](FlattenRun& run) {
        if (cancelled) {
          // One answer can stand for several orders: cancelling an entry that takes two protective
          // orders along adds 3 here, while `answered` goes up by 1. Progress therefore counts
          // requests and the summary counts orders.
          run.cancelled += 1 + cancel.children_going_along;
        } else {
          run.failures.push_back(fmt::format("cancel {}: {}", cancel.key, cancelled.error()));
        }
      });
    };
  };
  start_action(session, view, BrokerAction{false, std::move(call)});
}

void send_close(Session& session, View& view, const std::shared_ptr<Pacer>& pacer, OrderRequest order) {
  auto call = [pacer, order = std::move(order)](const BrokerHandle& handle) -> ActionOutcome {
    pacer->wait();
    auto placed = handle.place_order(order);
    // The symbol is copied into the outcome so that a refusal can still name its position after
    // the call and its order are gone.
    return [placed = std::move(placed), symbol = order.symbol](Session& session, View& view) {
      count_answer(session, view, [&](FlattenRun& run) {
        if (placed) {
          ++run.closed;
        } else {
          run.failures.push_back(fmt::format("close {}: {}", symbol, placed.error()));
        }
      });
    };
  };
  start_action(session, view, BrokerAction{true, std::move(call)});
}

void run_plan(Session& session, View& view, FlattenKind kind, const std::string& account, FlattenPlan plan) {
  FlattenRun run;
  run.kind = kind;
  run.account = account;
  run.total = plan.cancels.size() + plan.closes.size();
  run.left_to_other_clients = plan.left_to_other_clients;
  // Positions without a price get no request, so they are entered as failures up front and stay
  // out of `total`; otherwise the run would wait for answers that never come.
  for (const auto& symbol : plan.unpriced) {
    run.failures.push_back(fmt::format("close {}: no quote to price it", symbol));
  }
  debug_write(fmt::format("{} {}: {} cancels, {} closes, {} unpriced, {} of other clients", kind_name(kind),
                          account, plan.cancels.size(), plan.closes.size(), plan.unpriced.size(),
                          plan.left_to_other_clients));
  // With no request to send, no answer would ever end the run, so it is summed up here and not
  // stored. This happens when every open position is unpriced and there are no cancels, or when
  // the orders and positions went away between the two presses.
  if (run.total == 0) {
    view.status = summary(run);
    return;
  }
  view.status = progress(run);
  // The run must be in place before the first request starts, because count_answer drops answers
  // that find no run. The status is written first, as the move empties `run`.
  session.connection->flatten = std::move(run);
  const auto pause =
      session.handle()->broker_type() == BrokerType::Ibkr ? kIbkrFlattenPause : std::chrono::milliseconds(0);
  auto pacer = std::make_shared<Pacer>(pause);
  // Cancels are started ahead of the closes, and in the plan's own order, which puts protective
  // orders before entries.
  for (auto& cancel : plan.cancels) send_cancel(session, view, pacer, account, std::move(cancel));
  for (auto& order : plan.closes) send_close(session, view, pacer, std::move(order));
}

// Outside the regular session each close is priced off its quote: the
// positions without one are subscribed while the trader confirms.
void subscribe_unpriced(Session& session, View& view, std::vector<std::string> symbols) {
  if (symbols.empty()) return;
  auto call = [symbols = std::move(symbols)](const BrokerHandle& handle) -> ActionOutcome {
    // The views point into the vector the call itself captured, so they stay valid for as long as
    // the subscription request runs. The result is ignored: a quote that does not arrive shows up
    // at the confirming press as an unpriced position.
    const std::vector<std::string_view> views(symbols.begin(), symbols.end());
    (void)handle.subscribe_quotes(views);
    return nullptr;
  };
  start_action(session, view, BrokerAction{false, std::move(call)});
}

// The positions a flatten closes are the broker's, not the screen's: a
// broker that serves snapshots is asked for them while the trader confirms.
void fetch_positions(Session& session, View& view) {
  if (!session.handle()->serves_snapshots()) return;
  const std::string account = session.state().current_account_id().value_or("");
  auto call = [account](const BrokerHandle& handle) -> ActionOutcome {
    auto positions = handle.get_positions();
    // A failed fetch does not stop the flatten; the state keeps the positions it already had, and
    // the confirming press plans with those.
    if (!positions) {
      debug_write(fmt::format("flatten: positions not fetched: {}", positions.error()));
      return nullptr;
    }
    return [account, positions = std::move(*positions)](Session& session, View&) {
      // The trader may have disconnected or switched accounts while the request ran; positions
      // fetched for the old account must not be applied under the new one.
      if (!session.connection || session.state().current_account_id().value_or("") != account) return;
      session.connection->state.apply(PositionsUpdated{account, positions});
    };
  };
  start_action(session, view, BrokerAction{false, std::move(call)});
}

}  // namespace

void flatten_key(Session& session, View& view, FlattenKind kind, term::KeyKind key_kind, SteadyTime now,
                 std::chrono::system_clock::time_point wall_now) {
  if (!session.handle()) {
    view.status = "Not connected";
    return;
  }
  const std::string account = session.state().current_account_id().value_or("");
  // One run at a time, whatever its kind: K is refused while a flatten is being answered, and F
  // while a cancel all is.
  if (const auto& run = session.connection->flatten) {
    view.status = fmt::format("{} on {} is under way — {}/{} answered", kind_name(run->kind), run->account,
                              run->answered, run->total);
    return;
  }
  if (session.connection->broker_offline) {
    view.status = kBrokerOfflineRefusal;
    return;
  }
  // A held key is one press, not its own confirmation.
  const OrderKey guarded = kind == FlattenKind::Flatten ? OrderKey::Flatten : OrderKey::CancelAll;
  const std::chrono::milliseconds guard_window(session.config.tui.hotkey_guard_ms);
  if (!view.hotkey_guard.admit(guarded, key_kind, guard_window)) {
    view.status = fmt::format("Ignored repeated {}", kind_key(kind));
    return;
  }
  // The plan is worked out on every admitted press, so the confirming one acts on the orders,
  // positions and quotes of that moment, not on the numbers shown in the prompt.
  FlattenPlan plan = plan_for(session, kind, wall_now);
  const auto& waiting = view.flatten_confirm;
  // A press confirms only the same key on the same account before the deadline. F followed by K
  // does not cancel anything yet: K replaces the waiting flatten with its own prompt. An account
  // switch between the presses likewise starts over.
  const bool confirms =
      waiting && waiting->kind == kind && waiting->account == account && now < waiting->deadline;
  if (!confirms) {
    view.flatten_confirm.reset();
    if (plan.orders() == 0 && (kind == FlattenKind::CancelAll || plan.positions() == 0)) {
      view.status = nothing_to_do(kind, account, plan);
      return;
    }
    view.flatten_confirm = FlattenConfirm{kind, account, now + kFlattenConfirmWindow};
    view.status = prompt(kind, account, plan);
    if (kind == FlattenKind::Flatten) {
      fetch_positions(session, view);
      // Moving the symbols out comes last because the prompt above counts them among the
      // positions. In regular hours the list is empty and nothing is subscribed.
      subscribe_unpriced(session, view, std::move(plan.unpriced));
    }
    return;
  }
  // Cleared before the run starts, so that one confirmation cannot set off a second run.
  view.flatten_confirm.reset();
  run_plan(session, view, kind, account, std::move(plan));
}

bool abandon_flatten(View& view) {
  // Takes the confirmation out of the view in one step, while its kind is still at hand for the
  // message. With none waiting, the status is left untouched.
  auto waiting = std::exchange(view.flatten_confirm, std::nullopt);
  if (!waiting) return false;
  view.status = fmt::format("{} abandoned", kind_name(waiting->kind));
  return true;
}

bool expire_flatten_confirm(View& view, SteadyTime now) {
  // The deadline itself already counts as expired, matching the strict comparison in flatten_key,
  // so a press at that instant is a new first press.
  if (!view.flatten_confirm || now < view.flatten_confirm->deadline) return false;
  view.status = fmt::format("{} not confirmed", kind_name(view.flatten_confirm->kind));
  view.flatten_confirm.reset();
  return true;
}

std::optional<SteadyTime> flatten_wake(const View& view) {
  if (!view.flatten_confirm) return std::nullopt;
  return view.flatten_confirm->deadline;
}

}  // namespace talvex
