#pragma once
// The recent last prices of one symbol, for the watchlist's trend: a ring
// of (time, last) samples fed from quote updates, at most one a second, so
// that a minute fits in a few dozen entries however fast the quotes come.

#include <array>
#include <chrono>
#include <cstddef>
#include <vector>

namespace talvex {

class TrendHistory {
 public:
  using Clock = std::chrono::steady_clock;
  // How far back the trend looks from the newest sample.
  static constexpr std::chrono::seconds kWindow{60};

  struct Sample {
    Clock::time_point at;
    double last = 0;

    friend bool operator==(const Sample&, const Sample&) = default;
  };

  // Records a last price. Within a second of the newest sample the price
  // replaces that sample's; a time before it is taken as the newest time.
  void add(Clock::time_point at, double last);

  // The samples within kWindow before the newest one, oldest first.
  std::vector<Sample> recent() const;

 private:
  // A minute of one-second samples, and the one that opens the window.
  static constexpr size_t kCapacity = 62;

  std::array<Sample, kCapacity> ring_{};
  size_t first_ = 0;  // the oldest sample's slot
  size_t size_ = 0;
};

}  // namespace talvex
