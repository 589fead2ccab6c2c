/*
 * Checks the credential store against real kernel keyrings, one made fresh by each test. The store
 * works on the keyring's id, and some tests go past it with direct keyutils calls, to see what the
 * keyring holds or to plant a key. The keyring object is declared first and so outlives the store.
 */
#include <keyutils.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "credential_store.h"
#include "test_keyring.h"

namespace talvex {
namespace {

using testing::TestKeyring;

TEST(KernelKeyringStore, MissingEntryReadsAsAbsent) {
  TestKeyring keyring;
  KernelKeyringStore store(keyring.id());
  auto secret = store.read("username");
  ASSERT_TRUE(secret.has_value()) << secret.error();
  // Absence is a successful read that holds nullopt, distinct from a failed read.
  EXPECT_EQ(*secret, std::nullopt);
}

TEST(KernelKeyringStore, SecretsRoundTripAndReplace) {
  TestKeyring keyring;
  KernelKeyringStore store(keyring.id());
  for (const std::string& secret :
       std::vector<std::string>{"", "s3cret", "pass word ünïcode", std::string("a\0b", 3)}) {
    ASSERT_TRUE(store.write("password", secret).has_value());
    auto read = store.read("password");
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, secret);
  }
  // One key per entry: replacing does not add a second one.
  void* links = nullptr;
  // A keyring reads back as an array of key serials, so one linked key gives exactly
  // sizeof(key_serial_t) bytes and two would give twice that.
  const long size = keyctl_read_alloc(keyring.id(), &links);
  free(links);
  EXPECT_EQ(size, static_cast<long>(sizeof(key_serial_t)));
}

TEST(KernelKeyringStore, ReadsAKeyMadeByHand) {
  // keyctl padd user talvex:username <keyring>, without a terminating NUL.
  TestKeyring keyring;
  ASSERT_GT(add_key("user", "talvex:username", "trader", 6, keyring.id()), 0);
  auto read = KernelKeyringStore(keyring.id()).read("username");
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, "trader");
}

TEST(KernelKeyringStore, FailuresCarryTheSystemReason) {
  TestKeyring keyring;
  KernelKeyringStore store(keyring.id());
  auto too_long = store.write("password", std::string(40000, 'x'));
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(too_long.error(), "the secret is longer than a kernel key holds (32766 bytes)");

  // Revoking comes last because no later write to this keyring can succeed.
  keyring.revoke();
  auto revoked = store.write("password", "x");
  ASSERT_FALSE(revoked.has_value());
  EXPECT_EQ(revoked.error(), std::strerror(EKEYREVOKED));
}

}  // namespace
}  // namespace talvex
