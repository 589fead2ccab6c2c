#pragma once
// A fresh kernel keyring of the test's own, linked into the process keyring
// (so the test process possesses it) and invalidated afterwards: tests never
// see a login stored in the developer's real keyrings.

#include <keyutils.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace talvex::testing {

class TestKeyring {
 public:
  TestKeyring() {
    const std::string name = "talvex-test-" + std::to_string(::getpid()) + "-" + std::to_string(++counter_);
    id_ = add_key("keyring", name.c_str(), nullptr, 0, KEY_SPEC_PROCESS_KEYRING);
    EXPECT_GT(id_, 0) << "cannot create a test keyring: " << std::strerror(errno);
  }
  TestKeyring(const TestKeyring&) = delete;
  TestKeyring& operator=(const TestKeyring&) = delete;
  ~TestKeyring() {
    if (id_ > 0) keyctl_invalidate(id_);
  }

  key_serial_t id() const { return id_; }

  // Revoking makes every later operation on the keyring fail.
  void revoke() const { keyctl_revoke(id_); }

 private:
  static inline int counter_ = 0;
  key_serial_t id_ = -1;
};

}  // namespace talvex::testing
