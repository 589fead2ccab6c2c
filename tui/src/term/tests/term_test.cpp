// The terminal layer: the byte decoder on its own, and the real ncurses
// backend on a pseudo-terminal (drawing, keys, waking, restoring on every
// way out, signals included).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <future>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "term/key.h"
#include "term/keyboard_protocol.h"
#include "term/terminal.h"
#include "ui/paragraph.h"

namespace talvex::term {
namespace {

using namespace std::chrono_literals;
namespace M = KeyModifier;

std::vector<uint8_t> bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

Decoded decode(std::string_view text, bool more_may_follow = false) {
  auto input = bytes(text);
  return decode_key(input, more_may_follow);
}

KeyEvent ev(KeyCode code, KeyModifiers modifiers = M::NONE) {
  return KeyEvent{code, modifiers};
}
KeyCode ch(char32_t c) {
  return KeyCode::character(c);
}

TEST(DecodeKey, CompleteInputTable) {
  struct Case {
    std::string input;
    KeyEvent expected;
    size_t consumed;
  };
  const std::vector<Case> cases = {
      {"a", ev(ch('a')), 1},
      {"C", ev(ch('C')), 1},  // upper case: the character, no SHIFT
      {"!", ev(ch('!')), 1},
      {" ", ev(ch(' ')), 1},
      {"é", ev(ch(U'é')), 2},
      {"€x", ev(ch(U'€')), 3},
      {"😀", ev(ch(U'😀')), 4},
      {"\r", ev(Key::Enter), 1},
      {"\n", ev(Key::Enter), 1},
      {"\t", ev(Key::Tab), 1},
      {"\x7f", ev(Key::Backspace), 1},
      {"\x08", ev(Key::Backspace), 1},
      {"\x03", ev(ch('c'), M::CONTROL), 1},
      {"\x01", ev(ch('a'), M::CONTROL), 1},
      {"\x1a", ev(ch('z'), M::CONTROL), 1},
      {std::string("\0", 1), ev(ch(' '), M::CONTROL), 1},
      {"\x1c", ev(ch('4'), M::CONTROL), 1},
      {"\x1b", ev(Key::Esc), 1},
      {"\x1b"
       "1",
       ev(ch('1'), M::ALT), 2},
      {"\x1bx", ev(ch('x'), M::ALT), 2},
      {"\x1b\x7f", ev(Key::Backspace, M::ALT), 2},
      {"\x1b\x03", ev(ch('c'), M::CONTROL | M::ALT), 2},
      {"\x1bé", ev(ch(U'é'), M::ALT), 3},
      {"\x1b\x1b", ev(Key::Esc), 1},  // two Esc presses, one at a time
      {"\x1b[A", ev(Key::Up), 3},
      {"\x1b[B", ev(Key::Down), 3},
      {"\x1b[C", ev(Key::Right), 3},
      {"\x1b[D", ev(Key::Left), 3},
      {"\x1b[H", ev(Key::Home), 3},
      {"\x1b[F", ev(Key::End), 3},
      {"\x1bOA", ev(Key::Up), 3},
      {"\x1bOH", ev(Key::Home), 3},
      {"\x1bOP", ev(KeyCode::function(1)), 3},
      {"\x1bOS", ev(KeyCode::function(4)), 3},
      {"\x1bOM", ev(Key::Enter), 3},
      {"\x1b[Z", ev(Key::Tab, M::SHIFT), 3},
      {"\x1b[1;2A", ev(Key::Up, M::SHIFT), 6},
      {"\x1b[1;5C", ev(Key::Right, M::CONTROL), 6},
      {"\x1b[1;3D", ev(Key::Left, M::ALT), 6},
      {"\x1b[1;2P", ev(KeyCode::function(1), M::SHIFT), 6},
      {"\x1b[1~", ev(Key::Home), 4},
      {"\x1b[2~", ev(Key::Insert), 4},
      {"\x1b[3~", ev(Key::Delete), 4},
      {"\x1b[3;5~", ev(Key::Delete, M::CONTROL), 6},
      {"\x1b[4~", ev(Key::End), 4},
      {"\x1b[5~", ev(Key::PageUp), 4},
      {"\x1b[6~", ev(Key::PageDown), 4},
      {"\x1b[7~", ev(Key::Home), 4},
      {"\x1b[8~", ev(Key::End), 4},
      {"\x1b[11~", ev(KeyCode::function(1)), 5},
      {"\x1b[15~", ev(KeyCode::function(5)), 5},
      {"\x1b[17~", ev(KeyCode::function(6)), 5},
      {"\x1b[21~", ev(KeyCode::function(10)), 5},
      {"\x1b[23~", ev(KeyCode::function(11)), 5},
      {"\x1b[24~", ev(KeyCode::function(12)), 5},
      {"\x1b[[A", ev(KeyCode::function(1)), 4},  // Linux console
      {"\x1b[[E", ev(KeyCode::function(5)), 4},
      {"\x1b\x1b[A", ev(Key::Up, M::ALT), 4},
      {"\x1b[97;5u", ev(ch('a'), M::CONTROL), 7},
      {"\x1b[13u", ev(Key::Enter), 5},
      {"\x1b[", ev(ch('['), M::ALT), 2},
      {"\x1bO", ev(ch('O'), M::ALT), 2},
      {"q\x1b[A", ev(ch('q')), 1},
  };
  for (const Case& c : cases) {
    Decoded decoded = decode(c.input);
    ASSERT_TRUE(decoded.event.has_value()) << testing::PrintToString(c.input);
    EXPECT_EQ(*decoded.event, c.expected)
        << testing::PrintToString(c.input) << " gave " << describe(*decoded.event);
    EXPECT_EQ(decoded.consumed, c.consumed) << testing::PrintToString(c.input);
  }
}

// Keys as a terminal with the kitty keyboard protocol's flags on reports
// them: every key an escape code with its event type, alternate keys and
// the text it types.
TEST(DecodeKey, KittyKeyEventsTable) {
  struct Case {
    std::string input;
    KeyEvent expected;
  };
  auto kind = [](KeyEvent event, KeyKind event_kind) {
    event.kind = event_kind;
    return event;
  };
  const std::vector<Case> cases = {
      {"\x1b[97u", ev(ch('a'))},
      {"\x1b[97;;97u", ev(ch('a'))},
      {"\x1b[97;1:1;97u", ev(ch('a'))},
      {"\x1b[97;1:2;97u", kind(ev(ch('a')), KeyKind::Repeat)},
      {"\x1b[97;1:3u", kind(ev(ch('a')), KeyKind::Release)},
      // Shift+1: the shifted key and the text say "!", and Shift went into it.
      {"\x1b[49:33;2;33u", ev(ch('!'))},
      {"\x1b[49:33;2:2;33u", kind(ev(ch('!')), KeyKind::Repeat)},
      {"\x1b[49:33;2:3u", kind(ev(ch('!')), KeyKind::Release)},
      {"\x1b[97:65;2;65u", ev(ch('A'))},
      {"\x1b[97;2u", ev(ch('A'))},                 // no alternate key, no text
      {"\x1b[97;65;65u", ev(ch('A'))},             // Caps Lock is no modifier here
      {"\x1b[49:33;4u", ev(ch('!'), M::ALT)},      // Alt+Shift+1 types no text
      {"\x1b[97:65;6u", ev(ch('a'), M::CONTROL)},  // Ctrl+Shift+A, as the control byte has it
      {"\x1b[99;5:2u", kind(ev(ch('c'), M::CONTROL), KeyKind::Repeat)},
      {"\x1b[1089::99;;1089u", ev(ch(U'с'))},  // a Cyrillic layout: the text, not the base key
      {"\x1b[0;;229u", ev(ch(U'å'))},          // text without a key
      {"\x1b[32;;32u", ev(ch(' '))},
      {"\x1b[13;1:3u", kind(ev(Key::Enter), KeyKind::Release)},
      {"\x1b[127;1:2u", kind(ev(Key::Backspace), KeyKind::Repeat)},
      {"\x1b[9;2u", ev(Key::Tab, M::SHIFT)},
      {"\x1b[27u", ev(Key::Esc)},
      {"\x1b[1;1:2A", kind(ev(Key::Up), KeyKind::Repeat)},
      {"\x1b[1;2:3B", kind(ev(Key::Down, M::SHIFT), KeyKind::Release)},
      {"\x1b[5;1:2~", kind(ev(Key::PageUp), KeyKind::Repeat)},
      {"\x1b[3;5:1~", ev(Key::Delete, M::CONTROL)},
      {"\x1b[57399;;48u", ev(ch('0'))},  // the keypad
      {"\x1b[57413u", ev(ch('+'))},
      {"\x1b[57414u", ev(Key::Enter)},
      {"\x1b[57419;1:2u", kind(ev(Key::Up), KeyKind::Repeat)},
      {"\x1b[57376u", ev(KeyCode::function(13))},
  };
  for (const Case& c : cases) {
    Decoded decoded = decode(c.input);
    ASSERT_TRUE(decoded.event.has_value()) << testing::PrintToString(c.input);
    EXPECT_EQ(*decoded.event, c.expected)
        << testing::PrintToString(c.input) << " gave " << describe(*decoded.event);
    EXPECT_EQ(decoded.consumed, c.input.size()) << testing::PrintToString(c.input);
  }
}

TEST(KeyboardQuery, FindsTheAnswersAmongTypedKeys) {
  struct Case {
    std::string input;
    std::optional<unsigned> flags;
    bool attributes;
  };
  const Case cases[] = {
      {"\x1b[?0u\x1b[?62;22c", 0, true},
      {"q\x1b[?31uq\x1b[?62;c", 31, true},
      {"\x1b[?1;2c", std::nullopt, true},  // a terminal without the protocol
      {"\x1b[?0u", 0, false},              // the attributes are still on their way
      {"\x1b[?0u\x1b[?6", 0, false},
      {"\x1b[?0u\x1b[?3u\x1b[c", 3, false},             // the last answer counts
      {"\x1b[?99999999999u", 0, false},                 // no number flags can be
      {"\x1b[97u\x1b[>1u\x1b[c", std::nullopt, false},  // keys and requests are no answers
      {"", std::nullopt, false},
  };
  for (const Case& c : cases) {
    const auto answers = find_keyboard_query_answers(bytes(c.input));
    EXPECT_EQ(answers.flags, c.flags) << testing::PrintToString(c.input);
    EXPECT_EQ(answers.attributes, c.attributes) << testing::PrintToString(c.input);
  }
}

TEST(DecodeKey, SequencesThatAreNoKeysAreConsumedWhole) {
  struct Case {
    std::string input;
    size_t consumed;
  };
  const std::vector<Case> cases = {
      {"\x1b[I", 3},                       // focus in
      {"\x1b[<0;10;5M", 10},               // SGR mouse press
      {"\x1b[M !!", 6},                    // X10 mouse: three raw bytes follow
      {"\x1b[200~", 6},                    // paste marker
      {"\x1b[99~", 5},                     // unknown number
      {"\x1b[57441;2u", 10},               // Shift pressed on its own
      {"\x1b[57428u", 8},                  // a media key
      {"\x1b[?31u", 6},                    // a keyboard flags answer
      {"\x1b[?1;2c", 7},                   // a device attributes answer
      {"\x1bOZ", 3},         {"\x80", 1},  // stray continuation byte
      {"\xC3(", 1},                        // broken two-byte character
      {"\xC2\x85", 2},                     // C1 control
      {"\x1b[12\x1b[A", 4},                // an interrupted sequence: the next one survives
  };
  for (const Case& c : cases) {
    Decoded decoded = decode(c.input);
    EXPECT_FALSE(decoded.event.has_value()) << testing::PrintToString(c.input);
    EXPECT_EQ(decoded.consumed, c.consumed) << testing::PrintToString(c.input);
  }
}

TEST(DecodeKey, WaitsForTheRestOfAnIncompleteSequence) {
  for (std::string prefix :
       {"\x1b", "\x1b[", "\x1b[1;", "\x1bO", "\xE2\x82", "\x1b\xC3", "\x1b\x1b", "\x1b[["}) {
    EXPECT_EQ(decode(prefix, true).consumed, 0u) << testing::PrintToString(prefix);
    Decoded forced = decode(prefix, false);
    EXPECT_GT(forced.consumed, 0u) << testing::PrintToString(prefix);
    EXPECT_LE(forced.consumed, prefix.size());
  }
  EXPECT_EQ(decode("", true).consumed, 0u);
  EXPECT_EQ(decode("", false).consumed, 0u);
}

TEST(DecodeKey, ArbitraryBytesAlwaysMakeProgressWithinTheInput) {
  std::mt19937 random(20261215);
  const std::string alphabet = "\x1b[O;~0123456789AZu<M\x7f\r\t\xC3\xA9\xE2\x82\xAC\x80 a";
  for (int round = 0; round < 5000; ++round) {
    std::vector<uint8_t> input(1 + random() % 12);
    for (uint8_t& byte : input)
      byte = random() % 3 == 0 ? static_cast<uint8_t>(random()) : alphabet[random() % alphabet.size()];
    size_t used = 0;
    while (used < input.size()) {
      Decoded decoded = decode_key(std::span(input).subspan(used), false);
      ASSERT_GT(decoded.consumed, 0u);
      ASSERT_LE(used + decoded.consumed, input.size());
      used += decoded.consumed;
    }
  }
}

// A pseudo-terminal pair; the Terminal runs on the slave side, the test
// plays the user's terminal emulator on the master side.
class PseudoTerminal : public testing::Test {
 protected:
  void SetUp() override {
    setenv("TERM", "xterm-256color", 1);
    winsize size{};
    size.ws_row = 10;
    size.ws_col = 30;
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, &size), 0);
    ASSERT_EQ(fcntl(master_, F_SETFL, O_NONBLOCK), 0);
    ASSERT_EQ(tcgetattr(slave_, &original_), 0);
  }
  void TearDown() override {
    close(master_);
    close(slave_);
  }

  // Everything the program wrote so far (waits briefly for it to arrive).
  std::string read_output() {
    std::string output;
    char chunk[4096];
    auto until = std::chrono::steady_clock::now() + 200ms;
    while (std::chrono::steady_clock::now() < until) {
      pollfd fd{master_, POLLIN, 0};
      if (poll(&fd, 1, 20) <= 0) {
        if (!output.empty()) break;
        continue;
      }
      ssize_t n = read(master_, chunk, sizeof chunk);
      if (n <= 0) break;
      output.append(chunk, static_cast<size_t>(n));
    }
    return output;
  }
  void type(std::string_view keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), ssize_t(keys.size()));
  }
  // Plays a terminal that answers the keyboard query with `answer` (nothing
  // for a silent one) once the query arrives and, when the program pushes
  // flags and asks again, answers that query with `after_push`; the future
  // gives what the program wrote until then.
  std::future<std::string> answer_keyboard_query(std::string answer, std::string after_push = {}) {
    return std::async(
        std::launch::async, [this, answer = std::move(answer), after_push = std::move(after_push)] {
          std::string seen;
          const auto until = std::chrono::steady_clock::now() + 5s;
          auto read_until = [&](auto arrived) {
            char chunk[4096];
            while (!arrived() && std::chrono::steady_clock::now() < until) {
              pollfd fd{master_, POLLIN, 0};
              if (poll(&fd, 1, 20) <= 0) continue;
              const ssize_t n = read(master_, chunk, sizeof chunk);
              if (n > 0) seen.append(chunk, static_cast<size_t>(n));
            }
          };
          read_until([&] { return seen.find(kKeyboardQuery) != std::string::npos; });
          [[maybe_unused]] ssize_t written = write(master_, answer.data(), answer.size());
          if (after_push.empty()) return seen;
          read_until([&] {
            const size_t pushed = seen.find(kKeyboardEnable);
            return pushed != std::string::npos && seen.find(kKeyboardQuery, pushed) != std::string::npos;
          });
          written = write(master_, after_push.data(), after_push.size());
          return seen;
        });
  }
  std::vector<KeyEvent> wait_for_keys(Terminal& terminal, size_t count) {
    std::vector<KeyEvent> keys;
    while (keys.size() < count) {
      auto waited = terminal.wait(5000, {});
      if (!waited || waited->kind != WaitResult::Kind::Key) break;
      keys.push_back(waited->key);
    }
    return keys;
  }
  bool in_raw_mode() {
    termios mode{};
    tcgetattr(slave_, &mode);
    return (mode.c_lflag & (ICANON | ECHO)) == 0;
  }

  int master_ = -1;
  int slave_ = -1;
  termios original_{};
};

TEST_F(PseudoTerminal, RefusesDescriptorsThatAreNoTerminal) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  auto terminal = Terminal::open_on(pipe_fds[0], pipe_fds[1]);
  ASSERT_FALSE(terminal.has_value());
  EXPECT_EQ(terminal.error().kind(), ErrorKind::IoError);
  close(pipe_fds[0]);
  close(pipe_fds[1]);
}

TEST_F(PseudoTerminal, EntersFullScreenDrawsChangesOnlyAndRestores) {
  auto opened = Terminal::open_on(slave_, slave_);
  ASSERT_TRUE(opened.has_value()) << opened.error().display();
  Terminal& terminal = **opened;
  EXPECT_TRUE(in_raw_mode());
  std::string setup = read_output();
  EXPECT_NE(setup.find("\x1b[?1049h"), std::string::npos);  // alternate screen
  EXPECT_NE(setup.find("\x1b[?25l"), std::string::npos);    // cursor hidden
  EXPECT_EQ(terminal.size(), (ui::Rect{0, 0, 30, 10}));

  auto draw_text = [&](std::string text) {
    return terminal.draw([&](ui::Buffer& buffer, ui::Rect area) {
      EXPECT_EQ(area, (ui::Rect{0, 0, 30, 10}));
      ui::Paragraph(ui::Line(text, ui::fg(ui::Color::Red).bold())).render(area, buffer);
    });
  };
  ASSERT_TRUE(draw_text("Marker ▌×—…").has_value());
  std::string first = read_output();
  EXPECT_NE(first.find("Marker"), std::string::npos);
  EXPECT_NE(first.find("▌×—…"), std::string::npos);  // UTF-8 reaches the terminal as is

  ASSERT_TRUE(draw_text("Marker ▌×—…").has_value());
  std::string unchanged = read_output();
  EXPECT_EQ(unchanged.find("Marker"), std::string::npos);  // nothing changed: nothing rewritten

  ASSERT_TRUE(draw_text("Marker ▌×—Z").has_value());
  std::string changed = read_output();
  EXPECT_NE(changed.find('Z'), std::string::npos);
  EXPECT_EQ(changed.find("Marker"), std::string::npos);

  terminal.restore();
  EXPECT_TRUE(terminal.is_restored());
  std::string left = read_output();
  EXPECT_NE(left.find("\x1b[?1049l"), std::string::npos);  // alternate screen left
  EXPECT_NE(left.find("\x1b[?25h"), std::string::npos);    // cursor shown
  EXPECT_FALSE(in_raw_mode());
  EXPECT_FALSE(terminal.draw([](ui::Buffer&, ui::Rect) {}).has_value());
  opened->reset();  // a second restore by the destructor does nothing
  EXPECT_EQ(read_output(), "");
}

TEST_F(PseudoTerminal, WaitDeliversKeysWakesAndTimesOut) {
  auto opened = Terminal::open_on(slave_, slave_);
  ASSERT_TRUE(opened.has_value()) << opened.error().display();
  Terminal& terminal = **opened;
  read_output();

  auto timed_out = terminal.wait(30, {});
  ASSERT_TRUE(timed_out.has_value());
  EXPECT_EQ(timed_out->kind, WaitResult::Kind::Timeout);

  type("q\x1b[A\x1b[Z");
  std::vector<KeyEvent> keys;
  for (int i = 0; i < 3; ++i) {
    auto waited = terminal.wait(5000, {});
    ASSERT_TRUE(waited.has_value());
    ASSERT_EQ(waited->kind, WaitResult::Kind::Key);
    keys.push_back(waited->key);
  }
  EXPECT_EQ(keys, (std::vector<KeyEvent>{ev(ch('q')), ev(Key::Up), ev(Key::Tab, M::SHIFT)}));

  type("\x1b");  // a lone Esc comes out after the escape delay
  auto esc = terminal.wait(5000, {});
  ASSERT_TRUE(esc.has_value());
  EXPECT_EQ(esc->kind, WaitResult::Kind::Key);
  EXPECT_EQ(esc->key, ev(Key::Esc));

  int wake = eventfd(0, EFD_NONBLOCK);
  uint64_t one = 1;
  ASSERT_EQ(write(wake, &one, sizeof one), ssize_t(sizeof one));
  const int extra[] = {wake};
  auto woken = terminal.wait(5000, extra);
  ASSERT_TRUE(woken.has_value());
  EXPECT_EQ(woken->kind, WaitResult::Kind::Woken);
  close(wake);

  winsize bigger{};
  bigger.ws_row = 12;
  bigger.ws_col = 40;
  ASSERT_EQ(ioctl(master_, TIOCSWINSZ, &bigger), 0);  // the kernel sends SIGWINCH to the foreground group
  raise(SIGWINCH);                                    // this process is not that group: deliver it here
  auto resized = terminal.wait(5000, {});
  ASSERT_TRUE(resized.has_value());
  EXPECT_EQ(resized->kind, WaitResult::Kind::Resize);
  ui::Rect drawn_area;
  ASSERT_TRUE(terminal.draw([&](ui::Buffer&, ui::Rect area) { drawn_area = area; }).has_value());
  EXPECT_EQ(drawn_area, (ui::Rect{0, 0, 40, 12}));
}

TEST_F(PseudoTerminal, ClosedInputIsAnError) {
  auto opened = Terminal::open_on(slave_, slave_);
  ASSERT_TRUE(opened.has_value()) << opened.error().display();
  read_output();
  close(master_);  // the terminal emulator went away
  master_ = open("/dev/null", O_RDONLY);
  auto waited = (*opened)->wait(5000, {});
  ASSERT_FALSE(waited.has_value());
  EXPECT_EQ(waited.error().kind(), ErrorKind::IoError);
}

// A child process takes over the pseudo-terminal and is killed by a signal
// (or crashes); the terminal must come back before the default action.
TEST_F(PseudoTerminal, SignalsRestoreTheTerminalBeforeTheirDefaultAction) {
  for (int signal_number : {SIGTERM, SIGHUP, SIGINT, SIGSEGV, SIGABRT}) {
    SCOPED_TRACE(strsignal(signal_number));
    tcsetattr(slave_, TCSANOW, &original_);
    read_output();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto opened = Terminal::open_on(slave_, slave_);
      if (!opened) _exit(3);
      if (!(*opened)->draw([](ui::Buffer& buffer, ui::Rect) { buffer.set_string(0, 0, "Up", {}); })) _exit(4);
      if (signal_number == SIGSEGV) {
        // A real crash, not a raised signal: a store to a page without access.
        void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        *static_cast<volatile int*>(page) = 1;
      }
      kill(getpid(), signal_number);
      _exit(5);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), signal_number);
    std::string output = read_output();
    size_t entered = output.find("\x1b[?1049h");
    size_t left = output.rfind("\x1b[?1049l");
    ASSERT_NE(entered, std::string::npos);
    ASSERT_NE(left, std::string::npos);
    EXPECT_LT(entered, left);
    EXPECT_NE(output.find("\x1b[?25h", entered), std::string::npos);
    EXPECT_FALSE(in_raw_mode());
  }
}

TEST_F(PseudoTerminal, KeyEventsAreOnWhileATerminalThatAnswersTheKeyboardQueryIsHeld) {
  // The trader typed "x" while the query was on its way.
  auto emulator = answer_keyboard_query("x\x1b[?0u\x1b[?62;22c", "\x1b[?31u\x1b[?62;22c");
  auto opened = Terminal::open_on(slave_, slave_);
  ASSERT_TRUE(opened.has_value()) << opened.error().display();
  Terminal& terminal = **opened;
  const std::string setup = emulator.get() + read_output();
  EXPECT_TRUE(terminal.reports_key_repeats());
  const size_t entered = setup.find("\x1b[?1049h");
  const size_t pushed = setup.find(kKeyboardEnable);
  ASSERT_NE(pushed, std::string::npos);
  EXPECT_LT(entered, pushed);  // the alternate screen's flags are its own

  type("\x1b[49:33;2;33u\x1b[49:33;2:2;33u\x1b[49:33;2:3u");
  auto with_kind = [](KeyEvent event, KeyKind kind) {
    event.kind = kind;
    return event;
  };
  EXPECT_EQ(wait_for_keys(terminal, 4),
            (std::vector<KeyEvent>{ev(ch('x')), ev(ch('!')), with_kind(ev(ch('!')), KeyKind::Repeat),
                                   with_kind(ev(ch('!')), KeyKind::Release)}));

  terminal.restore();
  const std::string left = read_output();
  const size_t popped = left.find(kKeyboardRestore);
  ASSERT_NE(popped, std::string::npos);
  EXPECT_LT(popped, left.find("\x1b[?1049l"));  // popped before the alternate screen is left
}

TEST_F(PseudoTerminal, ATerminalThatDoesNotAnswerTheKeyboardQueryGetsNoFlags) {
  for (std::string answer : {"", "\x1b[?1;2c"}) {  // silent; device attributes only
    SCOPED_TRACE(testing::PrintToString(answer));
    auto emulator = answer_keyboard_query(answer);
    auto opened = Terminal::open_on(slave_, slave_);
    ASSERT_TRUE(opened.has_value()) << opened.error().display();
    const std::string setup = emulator.get() + read_output();
    EXPECT_NE(setup.find(kKeyboardQuery), std::string::npos);
    EXPECT_FALSE((*opened)->reports_key_repeats());
    EXPECT_EQ(setup.find(kKeyboardEnable), std::string::npos);
    type("!");
    EXPECT_EQ(wait_for_keys(**opened, 1), (std::vector<KeyEvent>{ev(ch('!'))}));
    opened->reset();
    EXPECT_EQ(read_output().find(kKeyboardRestore), std::string::npos);
  }
}

// A terminal that speaks the protocol but leaves the event types off after
// the push (or never answers the second query) sends repeats as presses:
// the flags are pushed and popped, but repeats are not relied on.
TEST_F(PseudoTerminal, RepeatsAreReliedOnOnlyWhenTheEventTypeFlagTookEffect) {
  for (std::string after_push : {"\x1b[?1u\x1b[?62;22c", "\x1b[?29u\x1b[?62;22c", "\x1b[?62;22c"}) {
    SCOPED_TRACE(testing::PrintToString(after_push));
    auto emulator = answer_keyboard_query("\x1b[?0u\x1b[?62;22c", after_push);
    auto opened = Terminal::open_on(slave_, slave_);
    ASSERT_TRUE(opened.has_value()) << opened.error().display();
    const std::string setup = emulator.get() + read_output();
    EXPECT_NE(setup.find(kKeyboardEnable), std::string::npos);
    EXPECT_FALSE((*opened)->reports_key_repeats());
    opened->reset();
    EXPECT_NE(read_output().find(kKeyboardRestore), std::string::npos);
  }
}

TEST_F(PseudoTerminal, ASignalPopsTheKeyboardFlagsBeforeLeavingTheAlternateScreen) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto opened = Terminal::open_on(slave_, slave_);
    if (!opened) _exit(3);
    if (!(*opened)->reports_key_repeats()) _exit(4);
    kill(getpid(), SIGTERM);
    _exit(5);
  }
  // Started after the fork: the child inherits no thread.
  auto emulator = answer_keyboard_query("\x1b[?0u\x1b[?62;22c", "\x1b[?31u\x1b[?62;22c");
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  const std::string output = emulator.get() + read_output();
  const size_t pushed = output.find(kKeyboardEnable);
  const size_t popped = output.rfind(kKeyboardRestore);
  const size_t left = output.rfind("\x1b[?1049l");
  ASSERT_NE(pushed, std::string::npos);
  ASSERT_NE(popped, std::string::npos);
  ASSERT_NE(left, std::string::npos);
  EXPECT_LT(pushed, popped);
  EXPECT_LT(popped, left);
  EXPECT_FALSE(in_raw_mode());
}

}  // namespace
}  // namespace talvex::term
