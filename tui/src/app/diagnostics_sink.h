#pragma once
// Keeps the core's diagnostic lines off a full-screen terminal.
//
// The adapters write "[ibkr] ...", "[order] ...", "[auth] ..." (and, with
// TALVEX_DEBUG, "[ws] ..." and the like) through talvex::diag(). While the
// terminal shows the dashboard and standard error is that same terminal,
// those bytes would land on top of the screen. A DiagnosticsHold installed
// for the full-screen period keeps the lines instead (the most recent
// kMaxHeldLines of them), hands each one to `forward` (the debug log) at
// once, and prints the kept lines to standard error when it is released,
// after the terminal has been restored; a signal that ends the program
// while lines are held (the terminal's handler restores the screen first)
// prints them too. When standard error is not a terminal (a file, a pipe)
// nothing is held and lines are written at once.

#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <string_view>

namespace talvex {

class DiagnosticsHold {
 public:
  static constexpr size_t kMaxHeldLines = 1000;
  using Forward = std::function<void(std::string_view line)>;

  // Holds lines only when `hold` is true (normally: standard error is a
  // terminal). `out` is where release() prints the kept lines.
  DiagnosticsHold(bool hold, Forward forward, std::FILE* out = stderr);
  // Releases if release() was not called.
  ~DiagnosticsHold();
  DiagnosticsHold(const DiagnosticsHold&) = delete;
  DiagnosticsHold& operator=(const DiagnosticsHold&) = delete;

  // Restores the standard-error sink and prints the kept lines, oldest
  // first, preceded by a count of lines dropped beyond the bound. Call it
  // after the terminal has left full-screen mode. Idempotent.
  void release();

  // True when standard error is a terminal.
  static bool stderr_is_terminal();

 private:
  struct Held;
  std::shared_ptr<Held> held_;
  std::FILE* out_;
};

}  // namespace talvex
