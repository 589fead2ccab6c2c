/*
 * Receives the termination signals through a descriptor instead of a handler, so that draining
 * runs as ordinary code on a thread. The watcher polls a signalfd and an eventfd: a signal makes
 * it drain and then raise that signal, while the destructor's write to the eventfd makes it
 * return, leaving the drain to the destructor.
 */
#include "journal/journal_drain.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace talvex {
namespace {

sigset_t termination_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (int signal_number : {SIGTERM, SIGHUP, SIGINT}) sigaddset(&signals, signal_number);
  return signals;
}

// Waits for one of the signals (its number) or for the stop descriptor (0).
int next_signal(int signal_fd, int stop_fd) {
  pollfd fds[] = {{signal_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
  while (::poll(fds, 2, -1) < 0) {
    if (errno != EINTR) return 0;
  }
  // The signal is looked at first, so it wins when both descriptors are ready.
  if ((fds[0].revents & POLLIN) == 0) return 0;
  signalfd_siginfo info{};
  if (::read(signal_fd, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return 0;
  return static_cast<int>(info.ssi_signo);
}

// Lets the signal act in this thread as it would have acted anywhere.
void deliver_here(int signal_number) {
  // Both calls below concern the calling thread only; the other threads keep the signal blocked.
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal_number);
  ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  ::raise(signal_number);
}

void close_if_open(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

JournalDrainOnExit::JournalDrainOnExit(JournalWriters& writers) : writers_(writers) {
  const sigset_t signals = termination_signals();
  ::pthread_sigmask(SIG_BLOCK, &signals, &previous_mask_);
  // The signals have to be blocked by now: an unblocked one would take its usual action instead of
  // waiting to be read here.
  signal_fd_ = ::signalfd(-1, &signals, SFD_CLOEXEC);
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
  if (signal_fd_ >= 0 && stop_fd_ >= 0) {
    try {
      // The thread inherits the blocked mask, so the signals stay pending for the descriptor.
      watcher_ = std::thread([this] {
        const int signal_number = next_signal(signal_fd_, stop_fd_);
        if (signal_number == 0) return;
        writers_.drain(kJournalDrainBound);
        deliver_here(signal_number);
      });
      return;
    } catch (const std::system_error&) {
    }
  }
  // No watcher: the signals act at once, as without the guard.
  close_if_open(signal_fd_);
  close_if_open(stop_fd_);
  ::pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
}

JournalDrainOnExit::~JournalDrainOnExit() {
  if (watcher_.joinable()) {
    const uint64_t stop = 1;
    [[maybe_unused]] ssize_t written = ::write(stop_fd_, &stop, sizeof stop);
    // Comes before the descriptors are closed, since the watcher still uses them; if it has
    // already taken a signal, this waits while it drains and raises it.
    watcher_.join();
  }
  writers_.drain(kJournalDrainBound);
  close_if_open(signal_fd_);
  close_if_open(stop_fd_);
  ::pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
}

}  // namespace talvex
