// The real terminal program under a pseudo-terminal: a tiny window, a storm
// of resizes, termination signals from outside, the journal's queue on the
// way out, and a scan of everything the process leaves behind for its
// secrets.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <sqlite3.h>
#include <nlohmann/json.hpp>

#include "journal_read.h"
#include "terminal_run.h"

namespace talvex::faults {
namespace {

TEST(TerminalFaults, TinyWindowAndAStormOfResizes) {
  TerminalRun run({.size = {6, 20}});
  ASSERT_TRUE(run.start());
  // Too small for the header: the tables are what is left.
  ASSERT_TRUE(run.wait_for("Positions")) << run.pty().output();

  const pty::WindowSize sizes[] = {{40, 120}, {6, 20}, {1, 1}, {24, 80}, {3, 200}, {100, 10}, {2, 2}};
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(run.resize(sizes[i % std::size(sizes)]));
  ASSERT_TRUE(run.resize({24, 80}));

  // Still alive and answering: the editor opens and closes, q quits.
  ASSERT_TRUE(run.keys_then("\x1b", "Configuration")) << "no answer after the resizes";
  ASSERT_TRUE(run.keys_until_gone("\x1b", "Configuration"));
  ASSERT_TRUE(run.pty().write("q"));
  auto status = run.pty().wait_exit(10s);
  ASSERT_TRUE(status) << "still running after q";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  EXPECT_TRUE(ends_restored(run.pty().output()));
}

TEST(TerminalFaults, TerminationSignalsRestoreTheScreenAndPrintTheKeptLines) {
  REQUIRE_PRIVATE_SECRET_SERVICE();
  auto sim = start_quiet_sim();
  ASSERT_TRUE(sim);
  for (int signal_number : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(strsignal(signal_number));
    // Debug lines on: connecting leaves kept lines behind.
    TerminalRun run({.base_url = sim->base_url(), .debug = true});
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(run.wait_for("DISCONNECTED"));
    ASSERT_TRUE(run.connect()) << run.pty().output();
    ASSERT_TRUE(run.pty().signal(signal_number));
    auto status = run.pty().wait_exit(20s);
    ASSERT_TRUE(status) << "still running after the signal";
    const std::string output = run.pty().output();
    ASSERT_TRUE(ends_restored(output)) << output;
    // The kept lines come after the screen was given back.
    std::string after = output.substr(output.rfind(kLeaveAlternateScreen));
    EXPECT_NE(after.find("[ws] Got message type=ACCOUNTS"), std::string::npos) << after;
  }
}

// An order pushed just before the terminal ends reaches the journal: q,
// SIGTERM and SIGHUP each wait for the writer, held up here by another
// process's lock until a second after the order was queued. A lock that
// never goes costs the way out its bound, and the debug log counts the
// order that was not written.
TEST(TerminalFaults, EveryWayOutWritesTheQueuedOrders) {
  REQUIRE_PRIVATE_SECRET_SERVICE();
  auto sim = start_quiet_sim();
  ASSERT_TRUE(sim);
  const struct {
    const char* name;
    int signal_number;  // 0: the q key
    bool lock_released;
  } cases[] = {
      {"q", 0, true},
      {"SIGTERM", SIGTERM, true},
      {"SIGHUP", SIGHUP, true},
      {"q while the lock stays", 0, false},
  };
  int serial = 0;
  for (const auto& [name, signal_number, lock_released] : cases) {
    SCOPED_TRACE(name);
    TerminalRun run({.base_url = sim->base_url(), .debug = true});
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(run.wait_for("DISCONNECTED"));
    ASSERT_TRUE(run.connect()) << run.pty().output();
    ASSERT_TRUE(eventually([&] { return journal_is_ready(run.journal_path()); }));
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(run.journal_path().c_str(), &other), SQLITE_OK);
    sqlite3_busy_timeout(other, 10000);  // the writer may be busy with the session's first orders
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

    // The loop hands an order to the journal before it shows it.
    const std::string id = fmt::format("QUIT-{}", ++serial);
    const std::string symbol = fmt::format("QX{}", serial);
    sim->push("ORDERS", "P1001",
              nlohmann::json::array({{{"account", "P1001"},
                                      {"orderId", id},
                                      {"orderChainId", id},
                                      {"version", 1},
                                      {"instrument", symbol},
                                      {"type", "LIMIT"},
                                      {"status", "WORKING"},
                                      {"quantity", 1},
                                      {"limitPrice", 1.0}}}));
    ASSERT_TRUE(run.wait_for(symbol)) << run.pty().output();
    if (signal_number) {
      ASSERT_TRUE(run.pty().signal(signal_number));
    } else {
      ASSERT_TRUE(run.pty().write("q"));
    }
    if (lock_released) {
      std::this_thread::sleep_for(1s);  // the other process's transaction
      EXPECT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    auto status = run.pty().wait_exit(20s);
    sqlite3_close(other);
    ASSERT_TRUE(status) << "still running after the way out";
    EXPECT_TRUE(ends_restored(run.pty().output()));
    EXPECT_EQ(journalled_ids(run.journal_path()).contains(id), lock_released);
    if (!lock_released) {
      EXPECT_NE(read_file(run.debug_log_path()).find("order logger: 1 orders not written"), std::string::npos)
          << read_file(run.debug_log_path());
    }
  }
}

TEST(SecretScan, NoSecretLeavesTheProcess) {
  REQUIRE_PRIVATE_SECRET_SERVICE();
  const std::string old_password = "Old-Pw-7c1f9e2a";
  const std::string new_password = "New-Pw-4b8d0c63";
  sim::DxSimOptions options;
  options.username = "scan-trader";
  options.password = old_password;
  auto sim = start_quiet_sim(std::move(options));
  ASSERT_TRUE(sim);
  TerminalRun run({.base_url = sim->base_url(),
                   .username = "scan-trader",
                   .password = old_password,
                   .debug = true,
                   .stderr_to_file = true});
  ASSERT_TRUE(run.start());
  ASSERT_TRUE(run.wait_for("DISCONNECTED"));
  ASSERT_TRUE(run.connect()) << run.pty().output();
  const std::string session_cookie = sim->session_id();
  ASSERT_FALSE(session_cookie.empty());

  // An order from the form: AAPL, quantity 1, price 5; the platform's push
  // of it reaches the journal.
  ASSERT_TRUE(run.keys_then("b", "Order Entry"));
  ASSERT_TRUE(run.pty().write("AAPL\t1\t5\r"));
  ASSERT_TRUE(sim->wait_for_request("POST", "/api/orders/single", 20s));
  ASSERT_TRUE(sim->wait_for_message("ORDERS", 20s));
  ASSERT_TRUE(eventually([&] { return !journalled_ids(run.journal_path()).empty(); }));
  ASSERT_TRUE(run.keys_until_gone("\x1b", "Order Entry"));

  // The editor saves a new password: Tab to the password field, clear it,
  // type the new one, Enter.
  ASSERT_TRUE(run.keys_then("\x1b", "Configuration"));
  std::string keys = "\t\t\t" + std::string(old_password.size(), '\x7f') + new_password + "\r";
  ASSERT_TRUE(run.keys_then(keys, "Config saved")) << run.pty().output();

  const std::string proc = fmt::format("/proc/{}", run.pty().pid());
  const std::string cmdline = read_file(proc + "/cmdline");
  const std::string environ = read_file(proc + "/environ");
  ASSERT_NE(cmdline.find("talvex-tui"), std::string::npos) << cmdline;
  ASSERT_NE(environ.find("HOME="), std::string::npos);

  ASSERT_TRUE(run.pty().write("q"));
  ASSERT_TRUE(run.pty().wait_exit(20s));

  struct Place {
    std::string name;
    std::string text;
  };
  std::vector<Place> places = {
      {"debug log", read_file(run.debug_log_path())},
      {"standard error", read_file(run.stderr_path())},
      {"configuration file", read_file(run.config_path())},
      {"saved configuration", read_file(run.saved_config_path())},
      {"journal", read_file(run.journal_path()) + read_file(run.journal_path().string() + "-wal")},
      {"screen", run.pty().output()},
      {"command line", cmdline},
      {"environment", environ},
  };
  // Each place really holds the session's traces, so the scan means something.
  EXPECT_NE(places[0].text.find("connected to"), std::string::npos) << places[0].text;
  EXPECT_NE(places[1].text.find("[order] payload:"), std::string::npos) << places[1].text;
  EXPECT_NE(places[3].text.find("base_url"), std::string::npos);
  EXPECT_NE(places[4].text.find("AAPL"), std::string::npos);
  for (const Place& place : places) {
    for (const auto& [what, secret] :
         {std::pair{"old password", old_password}, std::pair{"new password", new_password},
          std::pair{"session cookie", session_cookie}}) {
      EXPECT_EQ(place.text.find(secret), std::string::npos) << "the " << what << " is in the " << place.name;
    }
  }
}

}  // namespace
}  // namespace talvex::faults
