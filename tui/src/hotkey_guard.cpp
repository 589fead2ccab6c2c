/*
 * Decides per key event whether a hotkey acts, comparing a press with the last one that reached
 * the clock.
 */
#include "hotkey_guard.h"

#include <utility>

namespace talvex {

HotkeyGuard::HotkeyGuard(Clock clock) : clock_(std::move(clock)) {}

bool HotkeyGuard::admit(const Hotkey& hotkey, term::KeyKind kind, std::chrono::milliseconds window) {
  if (!places_order(hotkey.action)) return true;
  if (kind != term::KeyKind::Press) return false;
  if (repeats_reported_ || window.count() == 0) return true;
  const auto now = clock_();
  const bool repeated = last_key_ == hotkey.key && now - last_press_ < window;
  last_key_ = hotkey.key;
  // Refused presses count too: with a 300 ms window, presses at 0, 200 and 400 ms let only the
  // first act.
  last_press_ = now;
  return !repeated;
}

}  // namespace talvex
