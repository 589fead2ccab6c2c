#pragma once
// Runs a piece of a test in a forked child, for faults that must not touch
// the test process itself: private mounts, a seccomp filter, a changed
// environment.

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include <fmt/format.h>

namespace talvex::faults {

// What the child reported.
struct ChildOutcome {
  enum class Kind { Passed, Failed, Skipped } kind = Kind::Failed;
  std::string text;  // the failure, or why the case could not run here
};

// The child body's answer: empty = passed; otherwise why it failed.
using ChildBody = std::function<std::string()>;

// Exit code of a child that could not set up its environment.
inline constexpr int kChildSkip = 77;

// Runs `setup` and then `body` in a forked child and waits up to `timeout`
// (the child is killed after it). `setup` returns an empty text, or why the
// machine does not allow the case (the outcome is then Skipped). Call it
// before the test starts threads: a lock another thread holds at the fork
// stays held in the child (CTest runs every case in a process of its own).
inline ChildOutcome run_in_child(const std::function<std::string()>& setup, const ChildBody& body,
                                 std::chrono::seconds timeout = std::chrono::seconds(60)) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {ChildOutcome::Kind::Failed, "pipe failed"};
  pid_t pid = ::fork();
  if (pid < 0) return {ChildOutcome::Kind::Failed, "fork failed"};
  if (pid == 0) {
    ::close(pipe_fds[0]);
    std::string reason = setup();
    int code = 0;
    if (!reason.empty()) {
      code = kChildSkip;
    } else {
      reason = body();
      code = reason.empty() ? 0 : 1;
    }
    for (size_t written = 0; written < reason.size();) {
      ssize_t n = ::write(pipe_fds[1], reason.data() + written, reason.size() - written);
      if (n <= 0) break;
      written += static_cast<size_t>(n);
    }
    ::_exit(code);
  }
  ::close(pipe_fds[1]);
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  pid_t ended = 0;
  while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (ended == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  ::close(pipe_fds[0]);
  if (ended == 0)
    return {ChildOutcome::Kind::Failed, fmt::format("child still running after {} s", timeout.count())};
  if (WIFSIGNALED(status))
    return {ChildOutcome::Kind::Failed, fmt::format("child killed by signal {}", WTERMSIG(status))};
  int code = WEXITSTATUS(status);
  if (code == kChildSkip) return {ChildOutcome::Kind::Skipped, text};
  if (code == 0) return {ChildOutcome::Kind::Passed, text};
  return {ChildOutcome::Kind::Failed, text};
}

// Setup step: a mount namespace of the child's own, so that mounts made in
// it vanish with the child.
inline std::string private_mounts() {
  if (::unshare(CLONE_NEWNS) != 0)
    return fmt::format("cannot make a private mount namespace here: {}", std::strerror(errno));
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return fmt::format("cannot make the mounts private: {}", std::strerror(errno));
  return "";
}

// Setup step: a small tmpfs at `dir` (in a private mount namespace).
inline std::string small_tmpfs(const std::string& dir, const std::string& size) {
  if (auto reason = private_mounts(); !reason.empty()) return reason;
  std::string options = "size=" + size;
  if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0)
    return fmt::format("cannot mount a tmpfs here: {}", std::strerror(errno));
  return "";
}

}  // namespace talvex::faults

// Reports a child's outcome as the test's.
#define EXPECT_CHILD_PASSES(outcome)                                                                   \
  do {                                                                                                 \
    const auto& child_outcome = (outcome);                                                             \
    if (child_outcome.kind == ::talvex::faults::ChildOutcome::Kind::Skipped)                           \
      GTEST_SKIP() << child_outcome.text;                                                              \
    EXPECT_EQ(child_outcome.kind, ::talvex::faults::ChildOutcome::Kind::Passed) << child_outcome.text; \
  } while (false)
