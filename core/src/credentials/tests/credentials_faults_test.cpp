// The credential store on a bare console with nothing to reach: no session
// bus for the Secret Service, and a kernel keyring the process may not use
// (the key syscalls denied by a seccomp filter). Loading and saving fail at
// once with texts that name both stores.

#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "child_process.h"
#include "talvex/credentials.h"

namespace talvex {
namespace {

using namespace std::chrono_literals;

// add_key, request_key and keyctl fail with EACCES; everything else runs.
std::string deny_key_syscalls() {
  struct sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_add_key, 3, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_request_key, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_keyctl, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EACCES & SECCOMP_RET_DATA)),
  };
  struct sock_fprog filter = {.len = static_cast<unsigned short>(std::size(program)), .filter = program};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0)
    return fmt::format("cannot install a seccomp filter here: {}", std::strerror(errno));
  return "";
}

TEST(CredentialFaults, NoSessionBusAndNoKeyringPermission) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "the seccomp filter is written for x86-64";
#endif
  const auto runtime_dir =
      std::filesystem::temp_directory_path() / fmt::format("talvex-nobus-{}", ::getpid());
  std::filesystem::create_directories(runtime_dir);
  auto outcome = faults::run_in_child(
      [&] {
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        ::unsetenv("DISPLAY");
        ::setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);  // no "bus" socket there
        return deny_key_syscalls();
      },
      []() -> std::string {
        const std::string reasons =
            "Secret Service: no D-Bus session bus (DBUS_SESSION_BUS_ADDRESS is not set); "
            "kernel keyring: Permission denied";
        auto started = std::chrono::steady_clock::now();
        auto loaded = load_credentials();
        auto saved = save_credentials("trader", "pw");
        auto took = std::chrono::steady_clock::now() - started;
        std::string failures;
        if (loaded)
          failures += "the load succeeded\n";
        else if (loaded.error().display() != "config error: Failed to load username from keyring: " + reasons)
          failures += "load: " + loaded.error().display() + "\n";
        if (saved)
          failures += "the save succeeded\n";
        else if (saved.error().display() != "config error: Failed to save username to keyring: " + reasons)
          failures += "save: " + saved.error().display() + "\n";
        if (took > 5s) failures += fmt::format("took {} ms\n", took / 1ms);
        return failures;
      },
      30s);
  std::filesystem::remove_all(runtime_dir);
  EXPECT_CHILD_PASSES(outcome);
}

}  // namespace
}  // namespace talvex
