#pragma once
// The real talvex-tui under a pseudo-terminal, in a home directory of its
// own, pointed at an in-process DXtrade simulator.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "live_screen.h"
#include "pty_session.h"
#include "talvex/sim/dxtrade_sim.h"
#include "test_util.h"

namespace talvex::faults {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// What the terminal writes when it gives the screen back (xterm-256color):
// the alternate screen left and the cursor shown again.
inline constexpr std::string_view kLeaveAlternateScreen = "\x1b[?1049l";
inline constexpr std::string_view kShowCursor = "\x1b[?25h";
inline constexpr std::string_view kEnterAlternateScreen = "\x1b[?1049h";
inline constexpr std::string_view kHideCursor = "\x1b[?25l";

// The screen was given back: after the last switch to the alternate screen
// comes a switch back, and after the last hidden cursor a shown one.
inline bool ends_restored(const std::string& output) {
  size_t entered = output.rfind(kEnterAlternateScreen);
  size_t left = output.rfind(kLeaveAlternateScreen);
  size_t hidden = output.rfind(kHideCursor);
  size_t shown = output.rfind(kShowCursor);
  return entered != std::string::npos && left != std::string::npos && left > entered &&
         shown != std::string::npos && (hidden == std::string::npos || shown > hidden);
}

// A simulator for the terminal: quiet market, no history.
inline std::unique_ptr<sim::DxTradeSim> start_quiet_sim(sim::DxSimOptions options = {}) {
  options.market_tick = 0ms;
  options.seed_history = false;
  auto sim = sim::DxTradeSim::start(std::move(options));
  if (!sim) {
    ADD_FAILURE() << sim.error().display();
    return nullptr;
  }
  return std::move(*sim);
}

// Connecting stores the login in the credential store: only the private
// one of scripts/with-secret-service may receive it.
inline bool in_private_secret_service() {
  const char* sandbox = std::getenv("TALVEX_SECRET_SERVICE_SANDBOX");
  return sandbox != nullptr && std::string_view(sandbox) == "1";
}
#define REQUIRE_PRIVATE_SECRET_SERVICE()              \
  if (!::talvex::faults::in_private_secret_service()) \
  GTEST_SKIP() << "needs the private Secret Service: run under scripts/with-secret-service"

class TerminalRun {
 public:
  struct Options {
    std::string base_url = "http://127.0.0.1:9";
    std::string username = "demo";
    std::string password = "demo";
    pty::WindowSize size{40, 120};
    bool debug = false;           // TALVEX_DEBUG and a debug log
    bool stderr_to_file = false;  // else standard error is the terminal
  };

  explicit TerminalRun(Options options) : options_(std::move(options)) {
    static int serial = 0;
    dir_ = fs::temp_directory_path() / fmt::format("talvex-faults-{}-{}", ::getpid(), ++serial);
    fs::create_directories(home());
    std::ofstream(config_path()) << fmt::format(
        "[broker]\nbroker_type = \"dxtrade\"\nbase_url = \"{}\"\nusername = \"{}\"\npassword = \"{}\"\n",
        options_.base_url, options_.username, options_.password);
  }
  ~TerminalRun() {
    screen_.reset();
    session_.reset();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  TerminalRun(const TerminalRun&) = delete;
  TerminalRun& operator=(const TerminalRun&) = delete;

  fs::path home() const { return dir_ / "home"; }
  fs::path config_path() const { return dir_ / "config.toml"; }
  fs::path debug_log_path() const { return dir_ / "debug.log"; }
  fs::path stderr_path() const { return dir_ / "stderr.txt"; }
  fs::path journal_path() const { return home() / ".local/share/talvex/orders.db"; }
  fs::path saved_config_path() const { return home() / ".config/talvex/config.toml"; }

  // Starts the program; false (with a test failure) when it cannot.
  bool start() {
    std::vector<std::string> argv = {TALVEX_TUI_BINARY, "--config", config_path().string()};
    if (options_.debug) argv.insert(argv.end(), {"--debug-log", debug_log_path().string()});
    if (options_.stderr_to_file) {
      // The shell replaces itself with the program: what runs is the
      // program with its own command line, standard error in a file.
      argv.insert(argv.begin(), {"/bin/sh", "-c", "exec \"$@\" 2>\"$TALVEX_FAULTS_STDERR\"", "sh"});
    }
    std::vector<std::string> env = {"HOME=" + home().string(), "TERM=xterm-256color", "PATH=/usr/bin:/bin",
                                    "LANG=C.UTF-8"};
    if (options_.stderr_to_file) env.push_back("TALVEX_FAULTS_STDERR=" + stderr_path().string());
    if (options_.debug) env.push_back("TALVEX_DEBUG=1");
    // The private Secret Service the test runs in, when there is one.
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"})
      if (const char* value = std::getenv(name)) env.push_back(fmt::format("{}={}", name, value));
    auto started = pty::PtySession::start({.argv = argv, .env = env, .size = options_.size});
    if (!started) {
      ADD_FAILURE() << "cannot start talvex-tui: " << started.error().display();
      return false;
    }
    session_ = std::move(*started);
    screen_ = std::make_unique<pty::LiveScreen>(*session_, options_.size);
    return true;
  }

  pty::PtySession& pty() { return *session_; }
  pty::LiveScreen& screen() { return *screen_; }

  // Types the keys and waits for `text` to be on the screen.
  bool keys_then(std::string_view keys, std::string_view text, std::chrono::milliseconds timeout = 20s) {
    return session_->write(keys).has_value() && wait_for(text, timeout);
  }

  bool wait_for(std::string_view text, std::chrono::milliseconds timeout = 20s) {
    return screen_->wait_for_text(text, timeout);
  }

  // Types the keys and waits for `text` to leave the screen (a pop-up to
  // close: a key typed right behind an Esc would read as Alt+key).
  bool keys_until_gone(std::string_view keys, std::string_view text,
                       std::chrono::milliseconds timeout = 20s) {
    return session_->write(keys).has_value() && screen_->wait_until(
                                                    [&](const pty::VirtualScreen& screen) {
                                                      return screen.text().find(text) == std::string::npos;
                                                    },
                                                    timeout);
  }

  // Resizes the window and the screen model together.
  bool resize(pty::WindowSize size) {
    screen_->resize(size);
    return session_->resize(size).has_value();
  }

  // Presses c and waits for the connection badge.
  bool connect(std::chrono::milliseconds timeout = 60s) { return keys_then("c", " CONNECTED ", timeout); }

 private:
  Options options_;
  fs::path dir_;
  std::unique_ptr<pty::PtySession> session_;
  std::unique_ptr<pty::LiveScreen> screen_;
};

}  // namespace talvex::faults
