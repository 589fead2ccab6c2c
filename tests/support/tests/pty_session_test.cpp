/*
 * Runs small real programs on a pseudo-terminal and checks what they print, how they end and what
 * the session reports about them. The tests wait for an expected piece of text before they act, so
 * that the program is known to have reached that point. A wait yields the offset just past its
 * match, and passing that offset to the next wait keeps older output from matching again. The last
 * test draws through a screen model and compares rows instead of raw bytes.
 */
#include "pty_session.h"

#include "live_screen.h"

#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>

#include <thread>

#include <gtest/gtest.h>

namespace talvex::pty {
namespace {

using namespace std::chrono_literals;

// An upper bound for waits that should succeed; the waits expected to find nothing use 50 ms,
// since they run to their end.
constexpr auto kWait = 10s;

// PATH alone is passed on, so that the shells find stty, sleep and tput. TERM is absent unless a
// test adds it.
std::vector<std::string> base_env() {
  return {std::string("PATH=") + std::getenv("PATH")};
}

// A failed start is recorded without ending the test and gives null, so callers assert on the
// pointer before using it.
std::unique_ptr<PtySession> start(std::vector<std::string> argv, WindowSize size = {}) {
  auto session = PtySession::start({.argv = std::move(argv), .env = base_env(), .size = size});
  EXPECT_TRUE(session.has_value()) << session.error().display();
  return session ? std::move(*session) : nullptr;
}

TEST(PtySession, CatEchoesWhatIsTypedAndEndsOnEndOfFile) {
  auto session = start({"/bin/cat"});
  ASSERT_TRUE(session);
  const auto written = session->write("hello pty\n");
  ASSERT_TRUE(written.has_value());
  // The terminal's own echo comes first, then cat's copy of the line.
  const auto echoed = session->wait_for("hello pty\r\n", kWait);
  ASSERT_TRUE(echoed);
  // Searching from the end of the echo matters: from the start, the echo would match a second time
  // and cat's copy would go unchecked.
  const auto copied = session->wait_for("hello pty\r\n", kWait, *echoed);
  ASSERT_TRUE(copied);

  // The offset is one past the match, so minus one names the newline that ends cat's copy.
  const auto arrival = session->arrival_of(*copied - 1);
  ASSERT_TRUE(arrival);
  EXPECT_GE(*arrival, *written);
  EXPECT_FALSE(session->arrival_of(*copied + 100));

  // Ctrl-D counts as end of file only at the start of a line, which holds here because the newline
  // before it completed the last one.
  ASSERT_TRUE(session->write("\x04").has_value());
  const auto status = session->wait_exit(kWait);
  ASSERT_TRUE(status);
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
}

TEST(PtySession, ResizeIsSeenByTheProgramWithItsSignal) {
  // The trap is set before "ready" is printed, so the resize cannot come too early. The sleeps are
  // short because the shell runs a trap only once its current command has ended.
  auto session = start({"/bin/sh", "-c",
                        "trap 'stty size; exit 3' WINCH; stty size; echo ready; "
                        "while :; do sleep 0.02; done"},
                       {.rows = 24, .cols = 80});
  ASSERT_TRUE(session);
  const auto ready = session->wait_for("24 80\r\nready", kWait);
  ASSERT_TRUE(ready);
  ASSERT_TRUE(session->resize({.rows = 40, .cols = 120}).has_value());
  EXPECT_TRUE(session->wait_for("40 120", kWait, *ready));
  // Status 3 comes only from the trap, so it shows that the signal arrived and not just the new
  // size.
  const auto status = session->wait_exit(kWait);
  ASSERT_TRUE(status);
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 3);
}

TEST(PtySession, ExitStatusOfEndedPrograms) {
  struct Case {
    std::vector<std::string> argv;
    int status;
  };
  // A program that cannot be executed still gives a started session; the failure shows up only as
  // status 127, the shells' code for a command not found.
  const Case cases[] = {
      {{"/bin/sh", "-c", "exit 7"}, 7}, {{"/nonexistent/program"}, 127},  // exec fails in the child
  };
  for (const auto& c : cases) {
    auto session = start(c.argv);
    ASSERT_TRUE(session);
    const auto status = session->wait_exit(kWait);
    ASSERT_TRUE(status) << c.argv[0];
    ASSERT_TRUE(WIFEXITED(*status)) << c.argv[0];
    EXPECT_EQ(WEXITSTATUS(*status), c.status) << c.argv[0];
    EXPECT_FALSE(session->usage().has_value()) << "no usage once the program is reaped";
  }
}

TEST(PtySession, SignalEndsTheProgramAndUsageIsReadWhileItRuns) {
  auto session = start({"/bin/sh", "-c", "echo up; exec sleep 100"});
  ASSERT_TRUE(session);
  ASSERT_TRUE(session->wait_for("up", kWait));
  // "up" comes from the shell just before it becomes sleep; while the kernel
  // swaps the program in, the process maps no file yet.
  auto usage = session->usage();
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (usage && usage->file_rss_kb == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    usage = session->usage();
  }
  ASSERT_TRUE(usage.has_value()) << usage.error().display();
  EXPECT_GT(usage->peak_rss_kb, 0u);
  EXPECT_GE(usage->peak_rss_kb, usage->rss_kb);
  EXPECT_GT(usage->file_rss_kb, 0u);
  // Not an equality: resident memory can also hold shared memory pages, which are neither
  // anonymous nor file pages.
  EXPECT_LE(usage->anon_rss_kb + usage->file_rss_kb, usage->rss_kb);

  // Because of the exec, the signal reaches sleep itself, which dies of it; a shell in between
  // could have turned it into an ordinary exit status.
  ASSERT_TRUE(session->signal(SIGTERM).has_value());
  const auto status = session->wait_exit(kWait);
  ASSERT_TRUE(status);
  ASSERT_TRUE(WIFSIGNALED(*status));
  EXPECT_EQ(WTERMSIG(*status), SIGTERM);
  EXPECT_FALSE(session->wait_for("never printed", 50ms));
}

TEST(PtySession, DestructorEndsAProgramThatIgnoresTheTerminal) {
  pid_t pid = 0;
  {
    auto session = start({"/bin/sh", "-c", "trap '' HUP TERM INT; echo up; while :; do sleep 1; done"});
    ASSERT_TRUE(session);
    ASSERT_TRUE(session->wait_for("up", kWait));
    // Kept in the outer scope, because the session is destroyed at the closing brace and the check
    // needs the pid afterwards.
    pid = session->pid();
  }
  // Reaped: the pid no longer names a child of ours.
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(LiveScreen, ShowsWhatTheTerminalDescriptionDraws) {
  auto env = base_env();
  env.push_back("TERM=linux");
  // "hello" starts at column 4, so column 6 holds its first "l"; deleting that one leaves "helo".
  // "top" is printed last, so once it shows, the rest has been drawn.
  auto started = PtySession::start({.argv = {"/bin/sh", "-c",
                                             "tput clear; tput cup 2 4; printf hello; tput cup 2 6; "
                                             "tput dch1; tput cup 0 0; printf top; exec sleep 100"},
                                    .env = env,
                                    .size = {.rows = 5, .cols = 20}});
  ASSERT_TRUE(started.has_value());
  auto& session = **started;
  LiveScreen screen(session, {.rows = 5, .cols = 20});
  ASSERT_TRUE(screen.wait_for_text("top", kWait));
  const auto& shown = screen.update();
  EXPECT_EQ(shown.row(0), "top                 ");
  EXPECT_EQ(shown.row(2), "    helo            ");
  EXPECT_TRUE(screen.wait_quiet(20ms, kWait));
  EXPECT_FALSE(screen.wait_for_text("absent", 50ms));
}

}  // namespace
}  // namespace talvex::pty
