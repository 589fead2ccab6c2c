#pragma once
// F (flatten) and K (cancel all) on the dashboard: the first press says what
// would be done, the second within kFlattenConfirmWindow does it, one
// request at a time on the action worker, paced for the broker; the status
// counts the answers and ends with what was done and what failed.

#include <chrono>
#include <optional>

#include "session/flatten_state.h"
#include "session/session.h"
#include "session/view.h"
#include "term/key.h"

namespace talvex {

// Pause between a flatten's requests on IBKR: with at most two messages per
// request (an order may ask for its contract first), under TWS's 45
// messages a second.
inline constexpr std::chrono::milliseconds kIbkrFlattenPause{50};

// A press of F (`kind` Flatten) or K (CancelAll). `now` decides the
// confirmation window, `wall_now` the New York session.
void flatten_key(Session& session, View& view, FlattenKind kind, term::KeyKind key_kind,
                 std::chrono::steady_clock::time_point now, std::chrono::system_clock::time_point wall_now);

// Another key was pressed: a confirmation waiting is abandoned (true).
bool abandon_flatten(View& view);

// The confirmation window ran out: the status says so (true).
bool expire_flatten_confirm(View& view, std::chrono::steady_clock::time_point now);

// When the confirmation waiting runs out.
std::optional<std::chrono::steady_clock::time_point> flatten_wake(const View& view);

}  // namespace talvex
