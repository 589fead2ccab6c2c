#include "term/terminal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <curses.h>
#include <term.h>

#include "talvex/unicode.h"
#include "term/frame_writer.h"
#include "term/keyboard_protocol.h"

namespace talvex::term {
namespace {

// How long a lone Esc waits for the rest of an escape sequence.
constexpr int kEscapeDelayMs = 25;
// How long start-up waits for the answers to the keyboard query; a silent
// terminal costs this once.
constexpr int kKeyboardQueryWaitMs = 150;

// What the signal handlers need, kept in plain globals: a handler may only
// use async-signal-safe calls, so the restore bytes are prepared up front.
volatile sig_atomic_t g_active = 0;
int g_output_fd = -1;
int g_input_fd = -1;
struct termios g_saved_mode {};
char g_restore_bytes[512];
size_t g_restore_length = 0;
int g_resize_pipe[2] = {-1, -1};
// Set on SIGWINCH; the next frame asks for the size again.
volatile sig_atomic_t g_size_changed = 1;
std::atomic<void (*)()> g_after_signal_restore{nullptr};

constexpr int kFatalSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Async-signal-safe: the signal handlers use it too.
bool write_all(int fd, std::string_view bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<size_t>(n);
  }
  return true;
}

void restore_from_signal() {
  if (!g_active) return;
  g_active = 0;
  write_all(g_output_fd, std::string_view(g_restore_bytes, g_restore_length));
  ::tcsetattr(g_input_fd, TCSANOW, &g_saved_mode);
}

// Restores the terminal, then lets the signal take its default action (the
// handler was installed with SA_RESETHAND, so raising it again does that).
void on_fatal_signal(int signal_number) {
  int saved_errno = errno;
  restore_from_signal();
  if (auto hook = g_after_signal_restore.load()) hook();
  ::raise(signal_number);
  errno = saved_errno;
}

void on_resize_signal(int) {
  int saved_errno = errno;
  g_size_changed = 1;
  char byte = 'r';
  [[maybe_unused]] ssize_t n = ::write(g_resize_pipe[1], &byte, 1);
  errno = saved_errno;
}

Error io_error(const char* what) {
  return Error::io(fmt::format("{}: {}", what, std::strerror(errno)));
}

// Appends a terminfo string capability, if the terminal has it.
void append_capability(std::string& out, const char* name) {
  char* value = tigetstr(const_cast<char*>(name));
  if (value != nullptr && value != reinterpret_cast<char*>(-1)) out += value;
}

bool locale_is_utf8() {
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

void use_utf8_locale() {
  std::setlocale(LC_ALL, "");
  if (!locale_is_utf8()) std::setlocale(LC_CTYPE, "C.UTF-8");
}

// Prepares what the signal handlers write to give the terminal back. The
// alternate screen keeps keyboard flags of its own, so they are popped
// before it is left. Signals wait meanwhile: a handler never sees the bytes
// half-changed.
void set_restore_bytes(bool pop_keyboard_flags) {
  std::string bytes;
  append_capability(bytes, "sgr0");
  append_capability(bytes, "cnorm");
  if (pop_keyboard_flags) bytes += kKeyboardRestore;
  append_capability(bytes, "rmcup");
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &previous);
  g_restore_length = std::min(bytes.size(), sizeof g_restore_bytes);
  std::memcpy(g_restore_bytes, bytes.data(), g_restore_length);
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace

struct Terminal::Impl {
  int input_fd = -1;
  int output_fd = -1;
  FILE* output = nullptr;
  FILE* input = nullptr;
  SCREEN* screen = nullptr;
  struct sigaction previous_actions[std::size(kFatalSignals)]{};
  struct sigaction previous_resize {};

  ui::Buffer shown;  // what the terminal displays now
  ui::Buffer frame;  // what is being drawn; it keeps the last frame drawn
  bool redraw_all = true;
  std::optional<FrameWriter> writer;  // made at the first frame, from the terminal's strings
  std::string frame_bytes;

  std::vector<uint8_t> pending_bytes;
  // When pending bytes that form no key yet count as complete. Kept across
  // waits: a busy event queue wakes the loop far more often than the escape
  // delay, and a lone Esc must not wait for a quiet moment.
  std::chrono::steady_clock::time_point escape_deadline;
  std::deque<KeyEvent> pending_keys;
  // The kitty keyboard protocol's flags were pushed (and are popped on the way out).
  bool flags_pushed = false;
  // The terminal said it marks key repeats after the push.
  bool repeats_reported = false;

  void decode_pending(bool more_may_follow);
  KeyboardQueryAnswers query_keyboard();
  void enable_key_events();
  Result<void> write_frame();
};

void Terminal::Impl::decode_pending(bool more_may_follow) {
  size_t used = 0;
  while (used < pending_bytes.size()) {
    Decoded decoded = decode_key(std::span(pending_bytes).subspan(used), more_may_follow);
    if (decoded.consumed == 0) break;
    used += decoded.consumed;
    if (decoded.event) pending_keys.push_back(*decoded.event);
  }
  pending_bytes.erase(pending_bytes.begin(), pending_bytes.begin() + static_cast<std::ptrdiff_t>(used));
}

// Asks for the keyboard flags and waits, at most kKeyboardQueryWaitMs, for
// the answers. What arrives meanwhile stays pending for wait(): the answers
// decode as no key, and keys typed already are kept. Only what arrives after
// the query is searched for its answers.
KeyboardQueryAnswers Terminal::Impl::query_keyboard() {
  using Clock = std::chrono::steady_clock;
  KeyboardQueryAnswers answers;
  const size_t answers_from = pending_bytes.size();
  if (!write_all(output_fd, kKeyboardQuery)) return answers;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kKeyboardQueryWaitMs);
  while (!answers.attributes) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd fd{input_fd, POLLIN, 0};
    const int ready = ::poll(&fd, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    uint8_t bytes[256];
    const ssize_t n = ::read(input_fd, bytes, sizeof bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending_bytes.insert(pending_bytes.end(), bytes, bytes + n);
    answers = find_keyboard_query_answers(std::span(pending_bytes).subspan(answers_from));
  }
  return answers;
}

// Turns the kitty keyboard protocol's key events on when the terminal
// answers the query, then asks again: a terminal may take the push and
// still not report repeats, and only one that shows the event-type flag on
// is trusted to mark them.
void Terminal::Impl::enable_key_events() {
  if (!query_keyboard().flags) return;
  // The pop is in place before the push: a signal in between pops an empty
  // stack, which changes nothing.
  set_restore_bytes(true);
  if (!write_all(output_fd, kKeyboardEnable)) return;
  flags_pushed = true;
  const auto flags = query_keyboard().flags;
  repeats_reported = flags && (*flags & kReportEventTypes) != 0;
}

Result<std::unique_ptr<Terminal>> Terminal::open() {
  return open_on(STDIN_FILENO, STDOUT_FILENO);
}

Result<std::unique_ptr<Terminal>> Terminal::open_on(int input_fd, int output_fd) {
  if (g_active) return fail(Error::io("the terminal is already in use"));
  if (!::isatty(input_fd) || !::isatty(output_fd)) {
    return fail(Error::io("standard input and output must be a terminal"));
  }
  use_utf8_locale();

  std::unique_ptr<Terminal> terminal(new Terminal());
  terminal->impl_ = std::make_unique<Impl>();
  Impl& impl = *terminal->impl_;
  impl.input_fd = input_fd;
  impl.output_fd = output_fd;
  if (::tcgetattr(input_fd, &g_saved_mode) != 0) return fail(io_error("cannot read the terminal mode"));
  if (::pipe2(g_resize_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return fail(io_error("cannot create a pipe"));

  // ncurses gets its own descriptors so that closing its streams leaves the caller's open.
  int output_copy = ::fcntl(output_fd, F_DUPFD_CLOEXEC, 0);
  int input_copy = ::fcntl(input_fd, F_DUPFD_CLOEXEC, 0);
  impl.output = output_copy >= 0 ? ::fdopen(output_copy, "w") : nullptr;
  impl.input = input_copy >= 0 ? ::fdopen(input_copy, "r") : nullptr;
  if (impl.output == nullptr || impl.input == nullptr) {
    if (impl.output == nullptr && output_copy >= 0) ::close(output_copy);
    if (impl.input == nullptr && input_copy >= 0) ::close(input_copy);
    return fail(io_error("cannot open the terminal"));
  }
  impl.screen = newterm(nullptr, impl.output, impl.input);
  if (impl.screen == nullptr) return fail(Error::io("cannot set up the terminal (check TERM)"));
  set_term(impl.screen);

  set_restore_bytes(false);
  g_output_fd = output_fd;
  g_input_fd = input_fd;
  g_active = 1;

  raw();
  noecho();
  nonl();
  keypad(stdscr, FALSE);
  typeahead(-1);  // never hold back output to look for keys: keys are read here
  intrflush(stdscr, FALSE);
  set_escdelay(kEscapeDelayMs);
  if (has_colors()) {
    start_color();
    use_default_colors();
  }
  curs_set(0);

  struct sigaction fatal {};
  fatal.sa_handler = on_fatal_signal;
  sigemptyset(&fatal.sa_mask);
  fatal.sa_flags = SA_RESETHAND | SA_NODEFER;
  for (size_t i = 0; i < std::size(kFatalSignals); ++i) {
    ::sigaction(kFatalSignals[i], &fatal, &impl.previous_actions[i]);
  }
  struct sigaction resize {};
  resize.sa_handler = on_resize_signal;
  sigemptyset(&resize.sa_mask);
  resize.sa_flags = SA_RESTART;
  ::sigaction(SIGWINCH, &resize, &impl.previous_resize);

  werase(stdscr);
  wrefresh(stdscr);
  // Only now, on the alternate screen: its keyboard flags are its own.
  impl.enable_key_events();
  return terminal;
}

Terminal::~Terminal() {
  restore();
}

void Terminal::restore() {
  if (restored_ || !impl_) return;
  restored_ = true;
  Impl& impl = *impl_;
  if (impl.screen != nullptr) {
    if (impl.writer) {
      // curses believes its own last frame is on screen: plain attributes,
      // the cursor at the top-left corner.
      impl.frame_bytes.clear();
      impl.writer->settle(impl.frame_bytes);
      (void)impl.write_frame();
    }
    if (impl.flags_pushed)
      write_all(impl.output_fd, kKeyboardRestore);  // before the alternate screen is left
    curs_set(1);
    endwin();
    delscreen(impl.screen);
    impl.screen = nullptr;
  }
  if (g_active) ::tcsetattr(impl.input_fd, TCSANOW, &g_saved_mode);
  g_active = 0;
  for (size_t i = 0; i < std::size(kFatalSignals); ++i)
    ::sigaction(kFatalSignals[i], &impl.previous_actions[i], nullptr);
  ::sigaction(SIGWINCH, &impl.previous_resize, nullptr);
  for (int& fd : g_resize_pipe) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  if (impl.output != nullptr) std::fclose(impl.output);
  if (impl.input != nullptr) std::fclose(impl.input);
  impl.output = nullptr;
  impl.input = nullptr;
}

bool Terminal::reports_key_repeats() const {
  return impl_ && impl_->repeats_reported;
}

Result<ui::Rect> Terminal::size() {
  struct winsize size {};
  if (::ioctl(impl_->output_fd, TIOCGWINSZ, &size) != 0)
    return fail(io_error("cannot read the terminal size"));
  return ui::Rect{0, 0, size.ws_col, size.ws_row};
}

Result<void> Terminal::draw(const std::function<void(ui::Buffer&, ui::Rect)>& render) {
  return draw_over([&render](ui::Buffer& buffer, ui::Rect area, bool) {
    buffer.reset();
    render(buffer, area);
    return area;
  });
}

Result<void> Terminal::draw_over(const std::function<ui::Rect(ui::Buffer&, ui::Rect, bool kept)>& render) {
  if (restored_) return fail(Error::io("the terminal has been restored"));
  Impl& impl = *impl_;
  // The size is asked for only after a resize signal: one system call less
  // per frame.
  ui::Rect known = impl.frame.area();
  if (g_size_changed || known.is_empty()) {
    g_size_changed = 0;
    auto asked = size();
    if (!asked) return fail(asked.error());
    known = *asked;
  }
  bool kept = true;
  if (known != impl.frame.area()) {
    resizeterm(known.height, known.width);
    impl.frame.resize(known);
    impl.redraw_all = true;
    kept = false;
  }
  ui::Rect drawn = render(impl.frame, known, kept);

  if (!impl.writer) impl.writer.emplace(Capabilities::from_terminfo());
  impl.frame_bytes.clear();
  if (impl.redraw_all) {
    impl.writer->blank_screen(impl.frame_bytes);
    impl.shown.resize(known);  // blank, as the cleared screen
    impl.redraw_all = false;
    drawn = known;
  }
  impl.writer->present(impl.shown, impl.frame, drawn, impl.frame_bytes);
  return impl.write_frame();
}

// The frame's bytes in one write(), unless the terminal takes them in parts.
Result<void> Terminal::Impl::write_frame() {
  size_t written = 0;
  while (written < frame_bytes.size()) {
    const ssize_t n = ::write(output_fd, frame_bytes.data() + written, frame_bytes.size() - written);
    if (n >= 0) {
      written += static_cast<size_t>(n);
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      pollfd writable{output_fd, POLLOUT, 0};
      ::poll(&writable, 1, -1);
    } else if (errno != EINTR) {
      return fail(io_error("cannot write to the terminal"));
    }
  }
  return {};
}

Result<WaitResult> Terminal::wait(int timeout_ms, std::span<const int> extra_fds) {
  if (restored_) return fail(Error::io("the terminal has been restored"));
  Impl& impl = *impl_;
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));

  std::vector<pollfd> fds;
  fds.push_back({impl.input_fd, POLLIN, 0});
  fds.push_back({g_resize_pipe[0], POLLIN, 0});
  for (int fd : extra_fds) fds.push_back({fd, POLLIN, 0});

  while (true) {
    if (!impl.pending_keys.empty()) {
      WaitResult result{WaitResult::Kind::Key, impl.pending_keys.front()};
      impl.pending_keys.pop_front();
      return result;
    }
    auto now = Clock::now();
    if (!impl.pending_bytes.empty() && now >= impl.escape_deadline) {
      // The rest of the sequence did not come: what is there is complete.
      impl.decode_pending(false);
      continue;
    }
    if (timeout_ms >= 0 && now >= deadline && impl.pending_bytes.empty()) return WaitResult{};

    // Incomplete input waits at most the escape delay; otherwise the caller's time-out.
    const bool bounded = timeout_ms >= 0 || !impl.pending_bytes.empty();
    const auto until = impl.pending_bytes.empty() ? deadline : impl.escape_deadline;
    const int wait_ms = bounded ? static_cast<int>(std::max<int64_t>(
                                      0, std::chrono::ceil<std::chrono::milliseconds>(until - now).count()))
                                : -1;
    for (pollfd& fd : fds) fd.revents = 0;
    int ready = ::poll(fds.data(), fds.size(), wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return fail(io_error("cannot wait for input"));
    }
    if (fds[1].revents & POLLIN) {
      char drained[64];
      while (::read(g_resize_pipe[0], drained, sizeof drained) > 0) {
      }
      return WaitResult{WaitResult::Kind::Resize, {}};
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      uint8_t bytes[4096];
      ssize_t n = ::read(impl.input_fd, bytes, sizeof bytes);
      if (n == 0) return fail(Error::io("the terminal input was closed"));
      if (n < 0 && errno != EINTR && errno != EAGAIN) return fail(io_error("cannot read the terminal input"));
      if (n > 0) {
        impl.pending_bytes.insert(impl.pending_bytes.end(), bytes, bytes + n);
        impl.decode_pending(true);
        impl.escape_deadline = Clock::now() + std::chrono::milliseconds(kEscapeDelayMs);
        continue;
      }
    }
    for (size_t i = 2; i < fds.size(); ++i) {
      if (fds[i].revents != 0) return WaitResult{WaitResult::Kind::Woken, {}};
    }
    if (ready == 0 && timeout_ms >= 0 && Clock::now() >= deadline && impl.pending_bytes.empty())
      return WaitResult{};
  }
}

void set_after_signal_restore(void (*hook)()) {
  g_after_signal_restore.store(hook);
}

}  // namespace talvex::term
