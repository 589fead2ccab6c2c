// A program run under a real pseudo-terminal, for end-to-end tests and
// latency harnesses.
//
// PtySession starts a program with forkpty() at a given window size, with
// its own argv and environment. A reader thread drains the terminal's output
// and records every chunk with its steady-clock arrival time, so a caller can
// both wait for text and ask when a byte first arrived. The child is killed
// and reaped when the session is destroyed.
#pragma once

#include <sys/types.h>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "talvex/error.h"

namespace talvex::pty {

using Clock = std::chrono::steady_clock;

struct WindowSize {
  unsigned short rows = 40;
  unsigned short cols = 120;
};

struct PtyOptions {
  std::vector<std::string> argv;  // argv[0] is the program; PATH is searched
  // The whole environment of the child ("NAME=value"); TERM is added when
  // missing, so curses programs find their terminal description.
  std::vector<std::string> env;
  WindowSize size;
  std::string working_dir{};  // empty: the caller's
};

// One read() of the terminal's output and when it returned.
struct OutputChunk {
  Clock::time_point arrival;
  std::size_t offset;  // position of the first byte in output()
  std::size_t size;
};

// Process figures read from /proc while the child runs.
struct ProcessUsage {
  std::chrono::nanoseconds cpu_time{};  // user + system
  std::uint64_t peak_rss_kb = 0;        // VmHWM
  std::uint64_t rss_kb = 0;             // VmRSS
  std::uint64_t anon_rss_kb = 0;        // RssAnon: heap and stacks
  std::uint64_t file_rss_kb = 0;        // RssFile: mapped program and libraries
};

class PtySession {
 public:
  // Starts the program. Fails when forkpty fails; a program that cannot be
  // executed exits with status 127 (seen through wait_exit).
  static Result<std::unique_ptr<PtySession>> start(PtyOptions options);

  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  pid_t pid() const { return pid_; }

  // Writes all of `bytes` to the terminal, as if typed. Returns the time just
  // before the write, for latency figures.
  Result<Clock::time_point> write(std::string_view bytes);

  // Waits until `text` occurs in the output received since byte `from`.
  // Returns the offset just past the first occurrence, or nothing on time-out
  // or when the terminal closed without it.
  std::optional<std::size_t> wait_for(std::string_view text, std::chrono::milliseconds timeout,
                                      std::size_t from = 0);

  // Waits until more than `size` bytes of output have arrived; false on
  // time-out or when the terminal closed first.
  bool wait_for_output_beyond(std::size_t size, std::chrono::milliseconds timeout);

  // A copy of everything read so far (or from byte `offset` on), and of the
  // chunk records.
  std::string output() const;
  std::string output_from(std::size_t offset) const;
  std::size_t output_size() const;
  std::vector<OutputChunk> chunks() const;
  // Arrival time of the chunk holding output byte `offset`.
  std::optional<Clock::time_point> arrival_of(std::size_t offset) const;

  // Sets a new window size; the kernel sends SIGWINCH to the foreground group.
  Result<void> resize(WindowSize size);

  Result<void> signal(int signo);

  // Waits up to `timeout` for the child to end; returns its wait status
  // (decode with WIFEXITED/WEXITSTATUS) or nothing when it still runs.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);

  // CPU time and memory of the child, while it has not been reaped.
  Result<ProcessUsage> usage() const;

 private:
  PtySession(pid_t pid, int master_fd);
  void read_loop();

  pid_t pid_;
  int master_fd_;
  int stop_fd_;  // eventfd that ends the reader
  std::optional<int> exit_status_;
  std::thread reader_;

  mutable std::mutex mutex_;
  std::condition_variable output_changed_;
  std::string output_;
  std::vector<OutputChunk> chunks_;
  bool closed_ = false;  // the terminal reported end of output
};

// Reads user + system CPU time and VmHWM/VmRSS of any process.
Result<ProcessUsage> process_usage(pid_t pid);

}  // namespace talvex::pty
