#pragma once
// Keeps a held order key from sending a stream of orders: an order hotkey,
// Enter in the order form, x on a position, or F / K confirming themselves.
// A terminal that reports key repeats marks them, and a repeat never places
// an order. Elsewhere auto-repeat looks like
// pressing again, so a press of the same order key within the guard window
// is refused; two different hotkeys in quick succession both act.
//
// The window runs from when the order call returned, not from the press: a
// slow broker blocks the loop, and the presses queued meanwhile are read
// only after the call, so they must still fall inside the window.

#include <chrono>
#include <functional>
#include <optional>
#include <variant>

#include "session/hotkeys.h"
#include "term/key.h"

namespace talvex {

// The keys besides the order hotkeys that send an order.
enum class OrderKey {
  FormSend,       // Enter in the order form
  PositionClose,  // x on a position
  Flatten,        // F, whose second press flattens the account
  CancelAll,      // K, whose second press cancels its orders
};

class HotkeyGuard {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // An order hotkey's key (none for a binding whose key names no key), or
  // another order key.
  using GuardedKey = std::variant<std::optional<HotkeyKey>, OrderKey>;

  // `clock` tells the time of each press; tests pass their own.
  explicit HotkeyGuard(Clock clock = std::chrono::steady_clock::now);

  // Whether the terminal marks repeats (term::Terminal::reports_key_repeats):
  // then every Press is a real one and the window is not needed.
  void set_repeats_reported(bool reported) { repeats_reported_ = reported; }

  // True when this event of `hotkey` may act. Only order-placing hotkeys
  // are guarded. A refused press starts the window again, so a key held for
  // any length of time stays refused; `window` zero turns the window off.
  bool admit(const Hotkey& hotkey, term::KeyKind kind, std::chrono::milliseconds window);

  // The same for the other keys that send an order.
  bool admit(OrderKey key, term::KeyKind kind, std::chrono::milliseconds window);

  // The press just admitted started an order call: until it returns,
  // presses of the same key are refused however long it takes.
  void order_call_started() { in_flight_ = true; }

  // The order call started by `key` returned: its window starts again now.
  void order_call_returned(const GuardedKey& key);

  // A key other than the guarded one came in between: the next press of
  // any order key acts.
  void forget() {
    last_key_.reset();
    in_flight_ = false;
  }

 private:
  bool admit_key(const GuardedKey& key, term::KeyKind kind, std::chrono::milliseconds window);

  Clock clock_;
  bool repeats_reported_ = false;
  std::optional<GuardedKey> last_key_;
  std::chrono::steady_clock::time_point last_press_;
  bool in_flight_ = false;  // the last key's order call has not returned
};

}  // namespace talvex
