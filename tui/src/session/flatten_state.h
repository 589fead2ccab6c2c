#pragma once
// Getting out of everything on the current account: flatten (F) cancels the
// working orders and then closes every position; cancel all (K) cancels the
// working orders only. Each asks first and acts on the second press of its
// key within kFlattenConfirmWindow; any other key abandons it.

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace talvex {

enum class FlattenKind { Flatten, CancelAll };

inline constexpr std::chrono::seconds kFlattenConfirmWindow{3};

// The first press, waiting for the second.
struct FlattenConfirm {
  FlattenKind kind = FlattenKind::Flatten;
  std::string account;
  std::chrono::steady_clock::time_point deadline;
};

// A confirmed flatten or cancel all while its requests go out one by one on
// the action worker; its end says what was done and what failed.
struct FlattenRun {
  FlattenKind kind = FlattenKind::Flatten;
  std::string account;
  size_t total = 0;      // requests to send
  size_t answered = 0;   // requests the broker has answered, either way
  size_t cancelled = 0;  // orders cancelled, with the children that go with their entry
  size_t closed = 0;     // positions closed
  size_t left_to_other_clients = 0;
  std::vector<std::string> failures;  // "{what}: {error}"

  bool done() const { return answered >= total; }
};

}  // namespace talvex
