#include "app/diagnostics_sink.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "talvex/diagnostics.h"
#include "term/terminal.h"

namespace talvex {

namespace {

// A signal that ends the program while lines are held (SIGTERM from
// outside, a crash) leaves no time for release(): the terminal's signal
// handler prints this copy of the held lines instead, with read() and
// write() only. The copy lives in an anonymous in-memory file.
std::atomic<int> g_spill_fd{-1};

// The spill only grows; once it is well beyond the kept lines (at least
// this many bytes and twice theirs) it is rewritten from them, which keeps
// it as bounded as they are at a constant cost per line.
constexpr size_t kMinSpillRewriteBytes = size_t{1} << 20;

void print_spill_from_signal() {
  const int fd = g_spill_fd.load();
  if (fd < 0 || ::lseek(fd, 0, SEEK_SET) != 0) return;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
    for (ssize_t written = 0; written < n;) {
      ssize_t step = ::write(STDERR_FILENO, buffer + written, static_cast<size_t>(n - written));
      if (step <= 0) return;
      written += step;
    }
  }
}

std::string held_text(const std::deque<std::string>& lines, size_t dropped) {
  std::string text;
  if (dropped > 0) text += fmt::format("({} earlier diagnostic lines not kept)\n", dropped);
  for (const auto& line : lines) {
    text += line;
    text += '\n';
  }
  return text;
}

}  // namespace

// Shared with the installed sink, which may outlive a moment of release()
// on another thread's call; the mutex guards the lines and the spill.
struct DiagnosticsHold::Held {
  std::mutex mutex;
  std::deque<std::string> lines;
  size_t dropped = 0;
  Forward forward;
  int spill_fd = -1;
  size_t spill_bytes = 0;
  size_t kept_bytes = 0;  // of `lines`, one line feed each

  // Under the mutex, after `line` was kept.
  void spill(std::string_view line) {
    if (spill_fd < 0) return;
    if (spill_bytes + line.size() + 1 > std::max(kMinSpillRewriteBytes, 2 * kept_bytes)) {
      if (::ftruncate(spill_fd, 0) != 0) return;
      spill_bytes = 0;
      write_spill(held_text(lines, dropped));
      return;  // the line is among the kept ones
    }
    write_spill(std::string(line) + '\n');
  }
  void write_spill(std::string_view text) {
    ssize_t written = ::pwrite(spill_fd, text.data(), text.size(), static_cast<off_t>(spill_bytes));
    if (written > 0) spill_bytes += static_cast<size_t>(written);
  }
};

DiagnosticsHold::DiagnosticsHold(bool hold, Forward forward, std::FILE* out) : out_(out) {
  if (!hold) return;
  held_ = std::make_shared<Held>();
  held_->forward = std::move(forward);
  held_->spill_fd = ::memfd_create("talvex-held-lines", MFD_CLOEXEC);
  g_spill_fd.store(held_->spill_fd);
  term::set_after_signal_restore(&print_spill_from_signal);
  set_diagnostic_sink([held = held_](std::string_view line) {
    if (held->forward) held->forward(line);
    std::lock_guard lock(held->mutex);
    if (held->lines.size() == kMaxHeldLines) {
      held->kept_bytes -= held->lines.front().size() + 1;
      held->lines.pop_front();
      ++held->dropped;
    }
    held->lines.emplace_back(line);
    held->kept_bytes += line.size() + 1;
    held->spill(line);
  });
}

DiagnosticsHold::~DiagnosticsHold() {
  release();
}

void DiagnosticsHold::release() {
  if (!held_) return;
  // After this returns no call of the holding sink is in progress.
  set_diagnostic_sink({});
  std::deque<std::string> lines;
  size_t dropped = 0;
  term::set_after_signal_restore(nullptr);
  g_spill_fd.store(-1);
  {
    std::lock_guard lock(held_->mutex);
    lines.swap(held_->lines);
    dropped = held_->dropped;
    if (held_->spill_fd >= 0) ::close(held_->spill_fd);
    held_->spill_fd = -1;
  }
  held_.reset();
  std::string text = held_text(lines, dropped);
  if (text.empty()) return;
  std::fwrite(text.data(), 1, text.size(), out_);
  std::fflush(out_);
}

bool DiagnosticsHold::stderr_is_terminal() {
  return ::isatty(STDERR_FILENO) == 1;
}

}  // namespace talvex
