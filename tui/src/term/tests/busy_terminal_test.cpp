// Keys while the broker is busy: the loop is woken by broker events far
// more often than a lone Esc waits for the rest of an escape sequence; the
// Esc must still come out within moments.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "term/terminal.h"

namespace talvex::term {
namespace {

using namespace std::chrono_literals;

TEST(BusyTerminal, LoneEscIsDeliveredWhileEventsKeepWakingTheLoop) {
  setenv("TERM", "xterm-256color", 1);
  int master = -1;
  int slave = -1;
  winsize size{.ws_row = 10, .ws_col = 30, .ws_xpixel = 0, .ws_ypixel = 0};
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
  ASSERT_EQ(fcntl(master, F_SETFL, O_NONBLOCK), 0);
  // A broker event queue that always has something: its descriptor stays
  // readable, so every wait ends at once.
  int events = eventfd(1, EFD_CLOEXEC);
  ASSERT_GE(events, 0);
  {
    auto terminal = Terminal::open_on(slave, slave);
    ASSERT_TRUE(terminal) << terminal.error().display();
    ASSERT_EQ(write(master, "\x1b", 1), 1);
    const int wake[] = {events};
    bool escaped = false;
    auto deadline = std::chrono::steady_clock::now() + 2s;
    while (!escaped && std::chrono::steady_clock::now() < deadline) {
      auto waited = (*terminal)->wait(100, wake);
      ASSERT_TRUE(waited) << waited.error().display();
      escaped = waited->kind == WaitResult::Kind::Key && waited->key.code == Key::Esc;
    }
    EXPECT_TRUE(escaped) << "the Esc waits for a quiet moment that never comes";
  }
  close(events);
  close(master);
  close(slave);
}

}  // namespace
}  // namespace talvex::term
