#pragma once
// The full-screen terminal: raw mode, alternate screen, colours, presenting
// a ui::Buffer, and waiting for keys together with other file descriptors.
//
// Only one Terminal exists at a time. Every way out restores the terminal
// (raw mode off, the kitty keyboard protocol's flags popped when they were
// pushed, alternate screen left, cursor shown, attributes reset):
// the destructor and restore(); SIGTERM, SIGHUP and SIGINT from outside
// (restored, then the signal's default action); SIGSEGV, SIGBUS, SIGFPE,
// SIGILL and SIGABRT (restored before the default action).

#include <functional>
#include <memory>
#include <span>

#include "talvex/error.h"
#include "term/key.h"
#include "ui/buffer.h"
#include "ui/rect.h"

namespace talvex::term {

struct WaitResult {
  enum class Kind {
    Key,      // `key` holds a key press
    Woken,    // one of the extra descriptors became readable
    Timeout,  // nothing happened within the time-out
    Resize,   // the terminal changed size; the next draw redraws everything
  };
  Kind kind = Kind::Timeout;
  KeyEvent key;
};

class Terminal {
 public:
  // Takes over the controlling terminal on standard input and output: sets
  // the locale (UTF-8), raw mode, the alternate screen, hides the cursor and
  // clears the screen. Then asks whether the terminal speaks the kitty
  // keyboard protocol (waiting at most 150 ms for the answer) and, when it
  // does, turns on its key events: keys then come with their kind (press,
  // repeat, release). IoError when standard input or output is no terminal
  // or the terminal cannot be set up.
  static Result<std::unique_ptr<Terminal>> open();
  // The same on explicit descriptors (a pseudo-terminal in tests). The
  // descriptors stay owned by the caller and must outlive the Terminal.
  static Result<std::unique_ptr<Terminal>> open_on(int input_fd, int output_fd);

  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // The whole screen, at the size the terminal reports now.
  Result<ui::Rect> size();

  // One frame: queries the size (on a change the buffers are resized and the
  // screen cleared), blanks the frame buffer, lets `render` draw into it over
  // the whole screen, then writes only the cells that changed since the last
  // frame, in one write().
  Result<void> draw(const std::function<void(ui::Buffer&, ui::Rect)>& render);
  // The same, but the frame buffer still holds the last frame drawn, so
  // `render` may draw only what changed; it returns the part of the screen
  // it drew (only there are cells compared). `kept` is false when the buffer
  // is blank instead (the first frame, or the size changed): then `render`
  // must draw everything.
  Result<void> draw_over(const std::function<ui::Rect(ui::Buffer&, ui::Rect, bool kept)>& render);

  // Waits at most `timeout_ms` for a key press, for one of `extra_fds` to
  // become readable, or for a resize. Keys already read and decoded are
  // returned first without waiting. A lone Esc is delivered after a short
  // delay (25 ms) unless the rest of an escape sequence arrives. IoError when
  // the input fails or reaches its end.
  Result<WaitResult> wait(int timeout_ms, std::span<const int> extra_fds);

  // True when keys come with their kind: a held key arrives as one Press,
  // then Repeats, then a Release. Otherwise every key is a Press.
  bool reports_key_repeats() const;

  // Leaves full-screen mode now (idempotent); the destructor calls it.
  void restore();
  bool is_restored() const { return restored_; }

 private:
  Terminal() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
  bool restored_ = false;
};

// Called by the handler of the signals above once it has restored the
// terminal, before the signal's default action: the last chance to say
// something on the normal screen. It must be async-signal-safe. Null (the
// default) calls nothing.
void set_after_signal_restore(void (*hook)());

}  // namespace talvex::term
