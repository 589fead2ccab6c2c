// What a program under a PtySession shows right now: a VirtualScreen kept up
// to date with the session's output on demand.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include "pty_session.h"
#include "virtual_screen.h"

namespace talvex::pty {

class LiveScreen {
 public:
  // The screen starts at the session's window size; call resize() with the
  // session's when it changes.
  LiveScreen(PtySession& session, WindowSize size);

  // Applies the output that arrived since the last call and returns the screen.
  const VirtualScreen& update();
  // Waits until `holds` is true of the screen, re-checking whenever output
  // arrives. False on time-out or when the terminal closed.
  bool wait_until(const std::function<bool(const VirtualScreen&)>& holds, std::chrono::milliseconds timeout);
  // Waits until some row contains `text`.
  bool wait_for_text(std::string_view text, std::chrono::milliseconds timeout);
  // Waits until no output has arrived for `quiet` (at most `timeout`).
  bool wait_quiet(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout);

  void resize(WindowSize size) { screen_.resize(size.rows, size.cols); }
  // Output bytes applied so far.
  std::size_t offset() const { return fed_; }

 private:
  PtySession& session_;
  VirtualScreen screen_;
  std::size_t fed_ = 0;
};

}  // namespace talvex::pty
