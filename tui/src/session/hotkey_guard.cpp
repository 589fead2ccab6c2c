/*
 * Decides whether a key event may send an order, from the last guarded key, its time and whether
 * its call is still out.
 */
#include "session/hotkey_guard.h"

#include <utility>

namespace talvex {

HotkeyGuard::HotkeyGuard(Clock clock) : clock_(std::move(clock)) {}

bool HotkeyGuard::admit(const Hotkey& hotkey, term::KeyKind kind, std::chrono::milliseconds window) {
  if (!places_order(hotkey.action)) return true;
  return admit_key(hotkey.key, kind, window);
}

bool HotkeyGuard::admit(OrderKey key, term::KeyKind kind, std::chrono::milliseconds window) {
  return admit_key(key, kind, window);
}

bool HotkeyGuard::admit_key(const GuardedKey& key, term::KeyKind kind, std::chrono::milliseconds window) {
  if (kind != term::KeyKind::Press) return false;
  if (repeats_reported_ || window.count() == 0) return true;
  const auto now = clock_();
  const bool same_key = last_key_ == key;
  // With a 300 ms window, presses at 0, 200 and 400 ms give one order: the refused press at 200
  // restarts the window, so 400 is refused too.
  const bool repeated = same_key && (in_flight_ || now - last_press_ < window);
  if (!same_key) in_flight_ = false;
  last_key_ = key;
  last_press_ = now;
  return !repeated;
}

void HotkeyGuard::order_call_returned(const GuardedKey& key) {
  if (last_key_ != key) return;
  in_flight_ = false;
  last_press_ = clock_();
}

}  // namespace talvex
