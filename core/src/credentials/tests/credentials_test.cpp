// Loading, saving and the start-up migration over real backends: kernel
// keyrings of the test's own, and a Secret Service with no session bus as
// the unreachable store.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "credential_store.h"
#include "env_override.h"
#include "test_keyring.h"

namespace talvex {
namespace {

using testing::EnvOverride;
using testing::TestKeyring;

// Flattens the two layers of a read: a failed read is recorded as a test failure and then comes
// back as nullopt, so a comparison with nullopt cannot quietly hide an unreachable store.
std::optional<std::string> entry_of(KernelKeyringStore& store, std::string_view entry) {
  auto secret = store.read(entry);
  EXPECT_TRUE(secret.has_value());
  return secret ? *secret : std::nullopt;
}

// Member order matters: kernel takes the id of keyring, and stores takes the addresses of both
// backends. Building no_bus before SetUp runs is fine, because it looks at the environment only
// when a read or write opens a session.
class CredentialsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both variables matter: missing_session_bus accepts a non-empty address, and without one it
    // still accepts a socket named "bus" in the runtime directory.
    env.set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    env.set("XDG_RUNTIME_DIR", std::nullopt);
  }

  EnvOverride env;
  SecretServiceStore no_bus;  // unreachable: fails at once
  TestKeyring keyring;
  KernelKeyringStore kernel{keyring.id()};
  std::vector<CredentialStore*> stores{&no_bus, &kernel};
};

TEST_F(CredentialsTest, LoadReportsTheFirstMissingEntry) {
  const std::string no_username =
      "config error: Failed to load username from keyring: Secret Service: no D-Bus session bus "
      "(DBUS_SESSION_BUS_ADDRESS is not set); kernel keyring: no entry \"username\"";
  struct Case {
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::string error;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, no_username},
      // The password entry is not looked at while the username is missing.
      {std::nullopt, "pw", no_username},
      {"trader", std::nullopt,
       "config error: Failed to load password from keyring: Secret Service: no D-Bus session bus "
       "(DBUS_SESSION_BUS_ADDRESS is not set); kernel keyring: no entry \"password\""},
  };
  for (const auto& [username, password, error] : cases) {
    // A keyring per case, so that an entry written by one case cannot satisfy the next.
    TestKeyring fresh;
    KernelKeyringStore store(fresh.id());
    if (username) {
      ASSERT_TRUE(store.write("username", *username).has_value());
    }
    if (password) {
      ASSERT_TRUE(store.write("password", *password).has_value());
    }
    std::vector<CredentialStore*> list{&no_bus, &store};
    // In the last case the username comes from the kernel store. The Secret Service reason in the
    // password error is then the one StoreChain kept from the username read, as a failed store is
    // not asked twice.
    auto loaded = load_credentials(list);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().kind(), ErrorKind::ConfigError);
    EXPECT_EQ(loaded.error().display(), error);
  }
}

TEST_F(CredentialsTest, SaveFallsThroughToTheFirstStoreThatWorks) {
  // An empty secret is stored as a single NUL byte, which read strips again, so it loads as "" and
  // not as a missing entry.
  ASSERT_TRUE(save_credentials(stores, "", "").has_value());
  auto loaded = load_credentials(stores);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().display();
  EXPECT_EQ(loaded->username, "");
  EXPECT_EQ(loaded->password, "");

  // Both entries go to the first working store; later ones stay untouched.
  TestKeyring second_keyring;
  KernelKeyringStore second(second_keyring.id());
  std::vector<CredentialStore*> two{&no_bus, &kernel, &second};
  // write_first skips no_bus and returns index 1, and write_to sends the password to that same
  // index. The empty entries saved above are replaced.
  ASSERT_TRUE(save_credentials(two, "trader", "hunter2").has_value());
  EXPECT_EQ(entry_of(kernel, "username"), "trader");
  EXPECT_EQ(entry_of(kernel, "password"), "hunter2");
  EXPECT_EQ(entry_of(second, "username"), std::nullopt);
  EXPECT_EQ(entry_of(second, "password"), std::nullopt);
}

TEST_F(CredentialsTest, SaveFailuresNameTheEntryAndTheReasons) {
  // A password no kernel key can hold: the username stays stored.
  auto too_long = save_credentials(stores, "trader", std::string(40000, 'x'));
  // 40000 characters plus the terminating NUL make 40001 bytes, over the limit of 32767; the text
  // says 32766 because the NUL takes one. Only the kernel keyring is named, since the password is
  // offered to no store but the one that took the username.
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(too_long.error().display(),
            "config error: Failed to save password to keyring: kernel keyring: the secret is longer than a "
            "kernel key holds (32766 bytes)");
  EXPECT_EQ(entry_of(kernel, "username"), "trader");

  // A write into a revoked keyring is an error, whereas read treats the same errno as a missing
  // entry.
  keyring.revoke();
  auto revoked = save_credentials(stores, "trader", "pw");
  ASSERT_FALSE(revoked.has_value());
  EXPECT_EQ(revoked.error().display(),
            "config error: Failed to save username to keyring: Secret Service: no D-Bus session bus "
            "(DBUS_SESSION_BUS_ADDRESS is not set); kernel keyring: Key has been revoked");
}

// ---------------------------------------------------------------------------
// Start-up migration.

std::string file_text(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Replaces any earlier text. The temporary stream is closed at the end of its statement, so the
// file is complete before a test loads it.
void write_file(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class MigrationTest : public CredentialsTest {
 protected:
  void SetUp() override {
    // The base set-up has to be called explicitly, or the session bus variables would stay in
    // force.
    CredentialsTest::SetUp();
    root = std::filesystem::temp_directory_path() /
           fmt::format("talvex-migration-{}-{}", ::getpid(),
                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root);
    // Keeps anything written under the home directory inside root, where a test can look for it
    // and TearDown removes it.
    env.set("HOME", (root / "home").string());
  }
  void TearDown() override { std::filesystem::remove_all(root); }

  // Loads the file and runs the migration, as a start-up does.
  Config start(const std::filesystem::path& path) {
    auto config = load_config(path);
    EXPECT_TRUE(config.has_value()) << config.error().display();
    migrate_plain_credentials(*config, path, stores);
    // Holds even when nothing was migrated: the login is moved out of the config before any check,
    // so a failed save leaves it in the file but not in memory.
    EXPECT_EQ(config->broker.username, std::nullopt);
    EXPECT_EQ(config->broker.password, std::nullopt);
    return *config;
  }

  std::filesystem::path root;
};

TEST_F(MigrationTest, MovesBothKeysIntoTheStoreOnce) {
  const auto path = root / "config.toml";
  write_file(path,
             "[broker]\nbase_url = \"https://dx.example\"\nusername = \"trader\"\npassword = \"hunter2\"\n"
             "[tui]\nrefresh_ms = 250\n");
  const Config config = start(path);

  auto loaded = load_credentials(stores);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().display();
  EXPECT_EQ(loaded->username, "trader");
  EXPECT_EQ(loaded->password, "hunter2");
  const std::string rewritten = file_text(path);
  EXPECT_EQ(rewritten.find("username"), std::string::npos) << rewritten;
  EXPECT_EQ(rewritten.find("hunter2"), std::string::npos) << rewritten;
  auto reread = load_config(path);
  ASSERT_TRUE(reread.has_value());
  EXPECT_EQ(*reread, config);
  // Equality alone would also hold if both configs had lost the setting, so the value from the
  // file is checked by itself.
  EXPECT_EQ(reread->tui.refresh_ms, 250u);

  // A second start finds nothing to move and leaves file and store alone.
  ASSERT_TRUE(save_credentials(stores, "changed-since", "pw").has_value());
  // With no login left in the file, the migration returns before it touches the store or saves the
  // config.
  start(path);
  EXPECT_EQ(file_text(path), rewritten);
  EXPECT_EQ(entry_of(kernel, "username"), "changed-since");
}

TEST_F(MigrationTest, IncompleteOrUnsavableLoginLeavesTheFileAlone) {
  struct Case {
    std::string broker_keys;
    bool store_reachable;
  };
  // The first three cases stop at the check for a missing or empty half; the last passes it and
  // stops when the save fails, before the file is rewritten.
  const Case cases[] = {
      {"password = \"hunter2\"\n", true},
      {"username = \"trader\"\n", true},
      {"username = \"\"\npassword = \"hunter2\"\n", true},
      {"username = \"trader\"\npassword = \"hunter2\"\n", false},
  };
  for (const auto& [broker_keys, store_reachable] : cases) {
    const auto path = root / "config.toml";
    const std::string text = "[broker]\nbase_url = \"https://dx.example\"\n" + broker_keys;
    write_file(path, text);
    TestKeyring fresh;
    KernelKeyringStore store(fresh.id());
    if (!store_reachable) fresh.revoke();
    // start passes the member list on, so it must point at the store of the current pass.
    stores = {&no_bus, &store};
    start(path);
    EXPECT_EQ(file_text(path), text) << broker_keys;
    // A revoked keyring reads as having no entry anyway, so the check would prove nothing there.
    if (store_reachable) {
      EXPECT_EQ(entry_of(store, "username"), std::nullopt) << broker_keys;
      EXPECT_EQ(entry_of(store, "password"), std::nullopt) << broker_keys;
    }
  }
}

TEST_F(MigrationTest, RewritesAPathThatIsNotUtf8InPlace) {
  // The byte 0xff never occurs in valid UTF-8, so the path survives only if its native bytes are
  // passed through unconverted.
  const auto path = root / "conf\xff" / "config.toml";
  write_file(path, "[broker]\nbase_url = \"u\"\nusername = \"trader\"\npassword = \"pw\"\n");
  start(path);
  EXPECT_EQ(file_text(path).find("trader"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(root / "home" / ".config" / "talvex" / "config.toml"));
}

}  // namespace
}  // namespace talvex
