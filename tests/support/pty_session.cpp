/*
 * Runs a program on a pseudo-terminal and keeps what it prints. start() forks the child, and the
 * constructor starts a reader thread that appends the output and its chunk records under mutex_,
 * then wakes the waiters through output_changed_. Callers wait for text or size under the same
 * mutex and get copies or offsets, not references into the buffer. Exit handling lies outside that
 * lock: wait_exit() reaps the child and stores its status, and signal(), usage() and the
 * destructor consult that status before touching the pid.
 */
#include "pty_session.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

namespace talvex::pty {
namespace {

Error system_error(std::string_view what) {
  return Error::io(fmt::format("{}: {}", what, std::strerror(errno)));
}

// The child's side between fork and exec: only async-signal-safe calls.
[[noreturn]] void exec_child(char* const* argv, char* const* envp, const char* working_dir) {
  // Blocked and ignored signals survive exec, so without this reset the program would inherit
  // whatever the test process had set.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int signo : {SIGINT, SIGTERM, SIGQUIT, SIGPIPE, SIGCHLD, SIGWINCH, SIGHUP}) ::signal(signo, SIG_DFL);
  // Descriptors of the parent (listening sockets of an in-process server,
  // the other sessions' terminals) must not leak into the program.
  close_range(3, ~0U, 0);
  if (working_dir != nullptr && chdir(working_dir) != 0) _exit(127);
  execvpe(argv[0], argv, envp);
  // Reached when exec failed. _exit skips the exit handlers and stdio buffers that fork copied
  // from the parent, which exit would run and flush a second time.
  _exit(127);
}

// The pointers refer into `texts`, which must outlive them and stay unmodified. The closing null
// is the end marker exec expects.
std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

Result<std::unique_ptr<PtySession>> PtySession::start(PtyOptions options) {
  if (options.argv.empty()) return fail(Error::config("no program to start"));
  const bool has_term =
      std::ranges::any_of(options.env, [](const std::string& entry) { return entry.starts_with("TERM="); });
  // Has to precede c_strings(): growing the vector later could move the strings and leave the
  // pointers dangling.
  if (!has_term) options.env.push_back("TERM=xterm-256color");
  // Everything the child needs is built before fork.
  auto argv = c_strings(options.argv);
  auto envp = c_strings(options.env);
  const char* working_dir = options.working_dir.empty() ? nullptr : options.working_dir.c_str();

  winsize size{};
  size.ws_row = options.size.rows;
  size.ws_col = options.size.cols;
  int master_fd = -1;
  const pid_t pid = forkpty(&master_fd, nullptr, nullptr, &size);
  if (pid < 0) return fail(system_error("forkpty"));
  // exec_child does not return, so the parent alone goes on to build the session.
  if (pid == 0) exec_child(argv.data(), envp.data(), working_dir);
  return std::unique_ptr<PtySession>(new PtySession(pid, master_fd));
}

PtySession::PtySession(pid_t pid, int master_fd)
    : pid_(pid), master_fd_(master_fd), stop_fd_(eventfd(0, EFD_CLOEXEC)) {
  // Started in the body, not the initializer list: reader_ is declared before the mutex and
  // buffers that read_loop() uses, and those are constructed by now.
  reader_ = std::thread([this] { read_loop(); });
}

PtySession::~PtySession() {
  // Once wait_exit() has reaped the child, its pid may belong to another process, so it must not
  // be killed here.
  if (!exit_status_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  // A grandchild may still hold the terminal open: stop the reader
  // explicitly rather than waiting for end of output.
  const std::uint64_t one = 1;
  // Makes stop_fd_ readable, which wakes the reader from a poll without time-out. The join comes
  // before the closes so that the reader cannot use a closed or reused descriptor.
  [[maybe_unused]] auto written = ::write(stop_fd_, &one, sizeof one);
  reader_.join();
  ::close(stop_fd_);
  ::close(master_fd_);
}

void PtySession::read_loop() {
  char buffer[65536];
  pollfd fds[2] = {{master_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Checked before the terminal, so a stop request wins even while output is still pending.
    if (fds[1].revents != 0) break;
    const ssize_t n = ::read(master_fd_, buffer, sizeof buffer);
    const auto arrival = Clock::now();
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EIO: every slave side is closed
    std::lock_guard lock(mutex_);
    // The offset is the output size before the append, which keeps the chunks contiguous and
    // sorted, as arrival_of() requires. Reads of 100 and 50 bytes get offsets 0 and 100.
    chunks_.push_back({arrival, output_.size(), static_cast<std::size_t>(n)});
    output_.append(buffer, static_cast<std::size_t>(n));
    output_changed_.notify_all();
  }
  std::lock_guard lock(mutex_);
  // Set under the lock so that a waiter cannot miss it between testing its condition and going to
  // sleep.
  closed_ = true;
  output_changed_.notify_all();
}

Result<Clock::time_point> PtySession::write(std::string_view bytes) {
  const auto sent = Clock::now();
  while (!bytes.empty()) {
    // The terminal may accept just part of the bytes; the loop sends the rest, while `sent` keeps
    // the time before the first attempt.
    const ssize_t n = ::write(master_fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(system_error("write to terminal"));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return sent;
}

std::optional<std::size_t> PtySession::wait_for(std::string_view text, std::chrono::milliseconds timeout,
                                                std::size_t from) {
  const auto deadline = Clock::now() + timeout;
  std::unique_lock lock(mutex_);
  std::size_t search_from = from;
  for (;;) {
    // With a 3-byte text and 10 bytes searched in vain, the next search starts at 10 - 3 + 1 = 8:
    // a match could still begin at byte 8 or 9.
    if (search_from < output_.size()) {
      const auto found = std::string_view(output_).find(text, search_from);
      if (found != std::string_view::npos) return found + text.size();
      // Only the tail can still start a match once more bytes arrive.
      if (output_.size() >= text.size())
        search_from = std::max(search_from, output_.size() - text.size() + 1);
    }
    // Tested after the search, so text that arrived just before the terminal closed is still
    // found.
    if (closed_) return std::nullopt;
    const auto seen = output_.size();
    if (!output_changed_.wait_until(lock, deadline, [&] { return closed_ || output_.size() != seen; })) {
      return std::nullopt;
    }
  }
}

bool PtySession::wait_for_output_beyond(std::size_t size, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  output_changed_.wait_for(lock, timeout, [&] { return closed_ || output_.size() > size; });
  // The size decides, not the reason for waking: a closed terminal still gives true if enough
  // bytes came first.
  return output_.size() > size;
}

std::string PtySession::output() const {
  std::lock_guard lock(mutex_);
  return output_;
}

std::string PtySession::output_from(std::size_t offset) const {
  std::lock_guard lock(mutex_);
  // The check matters because substr throws for an offset beyond the end.
  return offset < output_.size() ? output_.substr(offset) : std::string();
}

std::size_t PtySession::output_size() const {
  std::lock_guard lock(mutex_);
  return output_.size();
}

std::vector<OutputChunk> PtySession::chunks() const {
  std::lock_guard lock(mutex_);
  return chunks_;
}

std::optional<Clock::time_point> PtySession::arrival_of(std::size_t offset) const {
  std::lock_guard lock(mutex_);
  // Finds the first chunk starting after `offset`; the one before it is the candidate. With chunks
  // at 0 (100 bytes) and 100 (50 bytes), offset 120 falls in the second, while 150 has not arrived
  // yet and gives nothing.
  const auto after = std::ranges::upper_bound(chunks_, offset, {}, &OutputChunk::offset);
  if (after == chunks_.begin()) return std::nullopt;
  const auto& chunk = *std::prev(after);
  if (offset >= chunk.offset + chunk.size) return std::nullopt;
  return chunk.arrival;
}

Result<void> PtySession::resize(WindowSize size) {
  winsize window{};
  window.ws_row = size.rows;
  window.ws_col = size.cols;
  if (ioctl(master_fd_, TIOCSWINSZ, &window) != 0) return fail(system_error("TIOCSWINSZ"));
  return {};
}

Result<void> PtySession::signal(int signo) {
  if (exit_status_) return fail(Error::io("the program has already ended"));
  if (::kill(pid_, signo) != 0) return fail(system_error("kill"));
  return {};
}

std::optional<int> PtySession::wait_exit(std::chrono::milliseconds timeout) {
  // A child can be reaped just once, so later calls answer from the stored status.
  if (exit_status_) return exit_status_;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      exit_status_ = status;
      return status;
    }
    if (done < 0 && errno != EINTR) return std::nullopt;
    // Checked after waitpid, so a zero time-out still polls once.
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

Result<ProcessUsage> PtySession::usage() const {
  if (exit_status_) return fail(Error::io("the program has already ended"));
  return process_usage(pid_);
}

Result<ProcessUsage> process_usage(pid_t pid) {
  ProcessUsage usage;
  std::ifstream stat_file(fmt::format("/proc/{}/stat", pid));
  std::string stat;
  if (!std::getline(stat_file, stat)) return fail(Error::io(fmt::format("cannot read /proc/{}/stat", pid)));
  // The command name may hold blanks and parentheses: fields are counted
  // from the last ')'. utime and stime are fields 14 and 15.
  const auto name_end = stat.rfind(')');
  if (name_end == std::string::npos) return fail(Error::io("unreadable /proc stat line"));
  // Skips the parenthesis and the blank after it, so the first word read is field 3.
  std::istringstream fields(stat.substr(name_end + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int index = 3; index <= 15 && fields >> field; ++index) {
    if (index == 14) std::from_chars(field.data(), field.data() + field.size(), utime);
    if (index == 15) std::from_chars(field.data(), field.data() + field.size(), stime);
  }
  const auto ticks_per_second = static_cast<unsigned long long>(sysconf(_SC_CLK_TCK));
  // Multiplying before dividing keeps fractions of a second: 250 ticks at 100 per second give
  // 2,500,000,000 ns.
  usage.cpu_time = std::chrono::nanoseconds((utime + stime) * 1'000'000'000ULL / ticks_per_second);

  std::ifstream status_file(fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(status_file, line)) {
    std::istringstream words(line);
    std::string name;
    std::uint64_t kilobytes = 0;
    // Takes the label and the number after it; a label that does not occur leaves its figure at 0.
    words >> name >> kilobytes;
    if (name == "VmHWM:") usage.peak_rss_kb = kilobytes;
    if (name == "VmRSS:") usage.rss_kb = kilobytes;
    if (name == "RssAnon:") usage.anon_rss_kb = kilobytes;
    if (name == "RssFile:") usage.file_rss_kb = kilobytes;
  }
  return usage;
}

}  // namespace talvex::pty
