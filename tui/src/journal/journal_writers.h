#pragma once
// The journal writers of the process and what each still has to write, so
// that every way out of the program can wait for the orders already queued
// instead of ending with them.
//
// A writer's thread is never joined (the loop never waits on it); the
// registry only counts. OrderLogger::log_orders counts the orders it
// queues; the writer counts them off once they are written or reported
// lost, and says when its thread ends. drain() waits, bounded, until every
// writer has nothing left. Thread-safe.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace talvex {

// How long the way out of the program waits for the journal, in all.
inline constexpr std::chrono::seconds kJournalDrainBound{5};

class JournalWriters {
  struct Shared;

 public:
  // One writer's count, shared by its logger and its thread.
  class Writer {
   public:
    explicit Writer(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

    // Orders put on the writer's queue.
    void queued(size_t orders);
    // Orders taken off it: written, or reported lost.
    void handled(size_t orders);
    // The writer's thread has ended; what it still held is lost.
    void ended();
    // Set once a drain has given up waiting: a writer then stops waiting for
    // a locked database. Lives as long as the writer.
    const std::atomic<bool>& gave_up() const;

   private:
    friend class JournalWriters;
    std::shared_ptr<Shared> shared_;
    size_t pending_ = 0;  // guarded by shared_->mutex
    bool ended_ = false;  // guarded by shared_->mutex
  };

  JournalWriters();
  // Lets go of the writers: each then lives as long as its logger and its
  // thread hold it (a writer holds the shared counts, so the registry must
  // not hold it back).
  ~JournalWriters();
  JournalWriters(const JournalWriters&) = delete;
  JournalWriters& operator=(const JournalWriters&) = delete;

  // The program's own writers.
  static JournalWriters& process();

  // A new writer, counted from now on.
  std::shared_ptr<Writer> add();

  // Waits until every writer has handled all it was given (or has ended),
  // at most `bound`. Returns how many orders were not written; when there
  // are any, the debug log says "order logger: {n} orders not written", and
  // when the bound ran out the writers stop waiting for locks.
  size_t drain(std::chrono::milliseconds bound);

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::shared_ptr<Writer>> writers;
    std::atomic<bool> gave_up{false};
  };

  std::shared_ptr<Shared> shared_;
};

}  // namespace talvex
