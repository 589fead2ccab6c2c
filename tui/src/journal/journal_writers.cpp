/*
 * Counts the orders each writer has queued but not yet handled, and lets drain wait for those
 * counts to run out. Writers and registry share one block of state, whose mutex guards the counts
 * and whose condition variable wakes drain when a writer runs empty or ends. The gave_up flag goes
 * the other way, from drain to the writers.
 */
#include "journal/journal_writers.h"

#include <algorithm>

#include <fmt/format.h>

#include "log/debug_log.h"

namespace talvex {

void JournalWriters::Writer::queued(size_t orders) {
  std::lock_guard lock(shared_->mutex);
  pending_ += orders;
}

void JournalWriters::Writer::handled(size_t orders) {
  std::lock_guard lock(shared_->mutex);
  // The count is unsigned; the clamp stops it at zero instead of letting it wrap.
  pending_ -= std::min(pending_, orders);
  if (pending_ == 0) shared_->changed.notify_all();
}

void JournalWriters::Writer::ended() {
  std::lock_guard lock(shared_->mutex);
  ended_ = true;
  shared_->changed.notify_all();
}

const std::atomic<bool>& JournalWriters::Writer::gave_up() const {
  return shared_->gave_up;
}

JournalWriters::JournalWriters() : shared_(std::make_shared<Shared>()) {}

JournalWriters::~JournalWriters() {
  std::lock_guard lock(shared_->mutex);
  shared_->writers.clear();
}

JournalWriters& JournalWriters::process() {
  // Never destroyed: writer threads may still count while the program ends.
  static auto* writers = new JournalWriters();
  return *writers;
}

std::shared_ptr<JournalWriters::Writer> JournalWriters::add() {
  auto writer = std::make_shared<Writer>(shared_);
  std::lock_guard lock(shared_->mutex);
  // A writer that ended with orders pending stays listed, so that drain still counts them as lost.
  std::erase_if(shared_->writers, [](const auto& old) { return old->ended_ && old->pending_ == 0; });
  shared_->writers.push_back(writer);
  return writer;
}

size_t JournalWriters::drain(std::chrono::milliseconds bound) {
  std::unique_lock lock(shared_->mutex);
  auto settled = [&] {
    return std::ranges::all_of(shared_->writers,
                               [](const auto& writer) { return writer->ended_ || writer->pending_ == 0; });
  };
  if (!shared_->changed.wait_for(lock, bound, settled)) shared_->gave_up = true;
  size_t lost = 0;
  for (const auto& writer : shared_->writers) lost += writer->pending_;
  // Released before logging, so that writers need not wait for the log to count.
  lock.unlock();
  if (lost > 0) debug_write(fmt::format("order logger: {} orders not written", lost));
  return lost;
}

}  // namespace talvex
