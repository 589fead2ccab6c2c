#pragma once
// The connection's life: starting the connect worker, taking its session
// over, draining the broker's events into the state and the journal, making
// a lost connection again, and ending the connection. Every step reports to
// the trader in the status.
//
// Reconnecting: when a connected session's stream ends (the broker
// restarted, the socket or channel closed, the session expired) and
// tui.auto_reconnect is on, the terminal connects again by itself: each
// attempt is the normal connect on the account that was current when the
// link dropped, run off the main thread, with the waits of
// session.reconnect_waits between attempts. A refusal — a failed login, the
// live-account guard, an account that could not be selected — is not
// retried.

#include <chrono>
#include <optional>
#include <string>

#include "screen/damage.h"
#include "session/session.h"
#include "session/view.h"
#include "talvex/config.h"

namespace talvex {

// Starts the connection worker with its own copy of `config`; the result
// arrives on session.connect_rx (any older attempt's queue is dropped).
// With `account`, the connect selects that account instead of the
// configured one, and fails with the refusal of a switch that did not take
// effect when the session comes up on another.
void start_connect(Session& session, View& view, Config config,
                   std::optional<std::string> account = std::nullopt);

// Takes over a finished connection attempt: its state, handle and stream,
// and starts the journal. True when a result (or the worker's end) arrived.
bool collect_connect_result(Session& session, View& view);

// How long one pass may spend reading the broker's events.
inline constexpr std::chrono::milliseconds kDrainBudget{10};

// Journals every order list, then applies the waiting events, as many as
// `kDrainBudget` allows. Returns the regions the events changed: none when
// nothing arrived, everything when the stream ended.
Damage drain_broker_events(Session& session, View& view);

// Ends the connection and resets every connection-bound field; the late
// result of an attempt under way is discarded and reconnecting stops.
void do_disconnect(Session& session, View& view);

using SteadyTime = std::chrono::steady_clock::time_point;

// True for the failures that another attempt would only repeat.
bool is_refusal(const Error& error);

// The stream of a connected session ended (or the trader asked to connect
// again after it did): drops the connection, keeping what the screen showed,
// and schedules attempt 1 on the account that was current.
void begin_reconnect(Session& session, View& view, SteadyTime now);

// Starts the due reconnect attempt, if one is due and none is under way;
// true when it did.
bool reconnect_if_due(Session& session, View& view, SteadyTime now);

}  // namespace talvex
