#pragma once
// Keeps a held order hotkey from sending a stream of orders. A terminal
// that reports key repeats marks them, and a repeat never places an order.
// Elsewhere auto-repeat looks like pressing again, so a press of the same
// order hotkey within the guard window of the press before is refused;
// two different hotkeys in quick succession both act.

#include <chrono>
#include <functional>
#include <optional>

#include "hotkeys.h"
#include "term/key.h"

namespace talvex {

class HotkeyGuard {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // `clock` tells the time of each press; tests pass their own.
  explicit HotkeyGuard(Clock clock = std::chrono::steady_clock::now);

  // Whether the terminal marks repeats (term::Terminal::reports_key_repeats):
  // then every Press is a real one and the window is not needed.
  void set_repeats_reported(bool reported) { repeats_reported_ = reported; }

  // True when this event of `hotkey` may act. Only order-placing hotkeys
  // are guarded. A refused press starts the window again, so a key held for
  // any length of time stays refused; `window` zero turns the window off.
  bool admit(const Hotkey& hotkey, term::KeyKind kind, std::chrono::milliseconds window);

 private:
  Clock clock_;
  bool repeats_reported_ = false;
  std::optional<HotkeyKey> last_key_;
  std::chrono::steady_clock::time_point last_press_;
};

}  // namespace talvex
