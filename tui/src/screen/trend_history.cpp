/*
 * Keeps a symbol's latest prices in a fixed ring, overwriting the oldest when full, and copies out
 * those inside the window.
 */
#include "screen/trend_history.h"

#include <algorithm>

namespace talvex {

void TrendHistory::add(Clock::time_point at, double last) {
  if (size_ > 0) {
    Sample& newest = ring_[(first_ + size_ - 1) % kCapacity];
    at = std::max(at, newest.at);
    // The sample keeps its old time, so a fast stream still starts a new one after a full second.
    if (at - newest.at < std::chrono::seconds(1)) {
      newest.last = last;
      return;
    }
  }
  if (size_ == kCapacity) {
    first_ = (first_ + 1) % kCapacity;
    --size_;
  }
  ring_[(first_ + size_) % kCapacity] = Sample{at, last};
  ++size_;
}

std::vector<TrendHistory::Sample> TrendHistory::recent() const {
  std::vector<Sample> samples;
  if (size_ == 0) return samples;
  // Inclusive bound: one-second samples yield 61 entries.
  const Clock::time_point since = ring_[(first_ + size_ - 1) % kCapacity].at - kWindow;
  for (size_t index = 0; index < size_; ++index) {
    const Sample& sample = ring_[(first_ + index) % kCapacity];
    if (sample.at >= since) samples.push_back(sample);
  }
  return samples;
}

}  // namespace talvex
