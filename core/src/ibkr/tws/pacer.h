#pragma once
// Paces outgoing messages: TWS disconnects a client that writes more than
// 50 messages a second, so the writer holds messages back until the last
// second has room. Writers are served in the order they arrived, so one
// thread's requests keep their order and no thread overtakes another.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

namespace talvex::tws {

class Pacer {
 public:
  using Clock = std::chrono::steady_clock;

  // At most `limit` writes in any `window`.
  Pacer(std::size_t limit, Clock::duration window) : limit_(limit), window_(window) {}

  // Waits for the caller's turn and for room in the window, then runs
  // `write`. Only one write runs at a time.
  template <class Write>
  auto run(Write write) {
    Turn turn(*this);
    return write();
  }

 private:
  // Holds the caller's place from the wait to the end of its write.
  class Turn {
   public:
    explicit Turn(Pacer& pacer);
    ~Turn();
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

   private:
    Pacer& pacer_;
  };

  const std::size_t limit_;
  const Clock::duration window_;
  std::mutex mutex_;
  std::condition_variable turn_changed_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
  std::deque<Clock::time_point> recent_;  // when the last `limit_` writes ended
};

}  // namespace talvex::tws
