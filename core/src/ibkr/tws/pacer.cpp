#include "tws/pacer.h"

#include <thread>

namespace talvex::tws {

Pacer::Turn::Turn(Pacer& pacer) : pacer_(pacer) {
  std::unique_lock lock(pacer_.mutex_);
  auto ticket = pacer_.next_ticket_++;
  pacer_.turn_changed_.wait(lock, [&] { return pacer_.serving_ == ticket; });
  if (pacer_.recent_.size() < pacer_.limit_) return;
  // The oldest write of the full window must be a whole window old.
  auto room_at = pacer_.recent_.front() + pacer_.window_;
  pacer_.recent_.pop_front();
  lock.unlock();
  std::this_thread::sleep_until(room_at);
}

Pacer::Turn::~Turn() {
  std::lock_guard lock(pacer_.mutex_);
  pacer_.recent_.push_back(Clock::now());
  ++pacer_.serving_;
  pacer_.turn_changed_.notify_all();
}

}  // namespace talvex::tws
