/*
 * Keeps a screen model in step with a program's terminal output. The waiting methods sleep in the
 * session until bytes arrive, and update() feeds the model what lies past fed_, so a byte is
 * applied once.
 */
#include "live_screen.h"

namespace talvex::pty {

LiveScreen::LiveScreen(PtySession& session, WindowSize size)
    : session_(session), screen_(size.rows, size.cols) {}

const VirtualScreen& LiveScreen::update() {
  const std::string fresh = session_.output_from(fed_);
  screen_.feed(fresh);
  fed_ += fresh.size();
  return screen_;
}

bool LiveScreen::wait_until(const std::function<bool(const VirtualScreen&)>& holds,
                            std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (holds(update())) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    // False means the time ran out or the terminal closed; one more update covers bytes that
    // slipped in meanwhile.
    if (!session_.wait_for_output_beyond(fed_, left)) return holds(update());
  }
}

bool LiveScreen::wait_for_text(std::string_view text, std::chrono::milliseconds timeout) {
  return wait_until(
      [text](const VirtualScreen& screen) {
        for (int row = 0; row < screen.rows(); ++row)
          if (screen.row(row).find(text) != std::string::npos) return true;
        return false;
      },
      timeout);
}

bool LiveScreen::wait_quiet(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    const std::size_t seen = session_.output_size();
    // Output restarts the quiet period, and a closed terminal counts as quiet. The deadline is
    // checked between periods, so the call can overrun it by up to one.
    if (!session_.wait_for_output_beyond(seen, quiet)) {
      update();
      return true;
    }
  }
  update();
  return false;
}

}  // namespace talvex::pty
