#pragma once
// Keeps the orders already queued for the journal when the terminal
// program ends. Every way out waits for the journal writers (at most
// kJournalDrainBound in all) and says in the debug log how many orders were
// lost: the end of the guard's scope (quit, a terminal failure, any return
// from main) and SIGTERM, SIGHUP and SIGINT.
//
// The guard blocks those three signals in the calling thread, and so in
// every thread started after it: create it first, before any other thread.
// A watcher thread of its own takes them. It drains the writers, then lets
// the signal act as it would have: unblocked in the watcher and raised
// there, it meets the handler in force (the terminal's, which restores the
// screen first, or the default), which ends the process.

#include <signal.h>

#include <thread>

#include "journal/journal_writers.h"

namespace talvex {

class JournalDrainOnExit {
 public:
  explicit JournalDrainOnExit(JournalWriters& writers = JournalWriters::process());
  // Stops the watcher, drains the writers, and unblocks the signals (one
  // that arrived meanwhile then takes effect).
  ~JournalDrainOnExit();
  JournalDrainOnExit(const JournalDrainOnExit&) = delete;
  JournalDrainOnExit& operator=(const JournalDrainOnExit&) = delete;

 private:
  JournalWriters& writers_;
  sigset_t previous_mask_{};
  int signal_fd_ = -1;
  int stop_fd_ = -1;
  std::thread watcher_;
};

}  // namespace talvex
