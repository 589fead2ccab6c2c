#include "diagnostics_sink.h"

#include <unistd.h>

#include <deque>
#include <mutex>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "talvex/diagnostics.h"

namespace talvex {

// Shared with the installed sink, which may outlive a moment of release()
// on another thread's call; the mutex guards the lines.
struct DiagnosticsHold::Held {
  std::mutex mutex;
  std::deque<std::string> lines;
  size_t dropped = 0;
  Forward forward;
};

DiagnosticsHold::DiagnosticsHold(bool hold, Forward forward, std::FILE* out) : out_(out) {
  if (!hold) return;
  held_ = std::make_shared<Held>();
  held_->forward = std::move(forward);
  set_diagnostic_sink([held = held_](std::string_view line) {
    if (held->forward) held->forward(line);
    std::lock_guard lock(held->mutex);
    if (held->lines.size() == kMaxHeldLines) {
      held->lines.pop_front();
      ++held->dropped;
    }
    held->lines.emplace_back(line);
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
  {
    std::lock_guard lock(held_->mutex);
    lines.swap(held_->lines);
    dropped = held_->dropped;
  }
  held_.reset();
  std::string text;
  if (dropped > 0) text += fmt::format("({} earlier diagnostic lines not kept)\n", dropped);
  for (const auto& line : lines) {
    text += line;
    text += '\n';
  }
  if (text.empty()) return;
  std::fwrite(text.data(), 1, text.size(), out_);
  std::fflush(out_);
}

bool DiagnosticsHold::stderr_is_terminal() {
  return ::isatty(STDERR_FILENO) == 1;
}

}  // namespace talvex
