// Against a real gnome-keyring-daemon: run through scripts/with-secret-service,
// which gives the tests a session bus and keyring of their own.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "credential_store.h"
#include "env_override.h"

namespace talvex {
namespace {

using testing::EnvOverride;

// Standard output of a shell command, or nullopt when it failed.
std::optional<std::string> command_output(const std::string& command) {
  std::unique_ptr<FILE, decltype(&::pclose)> pipe(::popen(command.c_str(), "r"), &::pclose);
  if (!pipe) return std::nullopt;
  std::string output;
  std::array<char, 256> chunk{};
  while (size_t got = std::fread(chunk.data(), 1, chunk.size(), pipe.get())) output.append(chunk.data(), got);
  if (::pclose(pipe.release()) != 0) return std::nullopt;
  return output;
}

class SecretServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Outside the sandbox these tests would read and overwrite the login the
    // developer really stored.
    if (std::getenv("TALVEX_SECRET_SERVICE_SANDBOX") == nullptr) {
      GTEST_FAIL() << "run the tests through scripts/with-secret-service";
    }
  }

  // Entries of their own, so that no test sees another's secrets.
  std::string entry(std::string_view name) const {
    return fmt::format("{}-{}", name, ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }

  SecretServiceStore store;
};

TEST_F(SecretServiceTest, MissingEntryReadsAsAbsent) {
  auto secret = store.read(entry("nobody"));
  ASSERT_TRUE(secret.has_value()) << secret.error();
  EXPECT_EQ(*secret, std::nullopt);
}

TEST_F(SecretServiceTest, SecretsRoundTripAndReplace) {
  for (const std::string secret : {"s3cret", "", "pass word ünïcode"}) {
    auto written = store.write(entry("password"), secret);
    ASSERT_TRUE(written.has_value()) << written.error();
    auto read = store.read(entry("password"));
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, secret);
  }
}

TEST_F(SecretServiceTest, OtherToolsFindTheEntries) {
  ASSERT_TRUE(store.write(entry("password"), "hunter2").has_value());
  EXPECT_EQ(command_output(fmt::format("secret-tool lookup service talvex username {}", entry("password"))),
            "hunter2");

  ASSERT_TRUE(
      command_output(fmt::format("printf stored-by-hand | secret-tool store --label=x service talvex "
                                 "username {}",
                                 entry("username"))));
  auto read = store.read(entry("username"));
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, "stored-by-hand");
}

// The public operations use the Secret Service first when it is there.
TEST_F(SecretServiceTest, PublicSaveAndLoadUseTheSecretService) {
  // Without a working Secret Service the save would fall back to the real
  // kernel keyring.
  ASSERT_TRUE(store.write(entry("probe"), "x").has_value());

  ASSERT_TRUE(save_credentials("trader", "").has_value());
  EXPECT_EQ(command_output("secret-tool lookup service talvex username username"), "trader");
  EXPECT_EQ(command_output("secret-tool lookup service talvex username password"), "");
  auto loaded = load_credentials();
  ASSERT_TRUE(loaded.has_value()) << loaded.error().display();
  EXPECT_EQ(loaded->username, "trader");
  EXPECT_EQ(loaded->password, "");
}

// A listening socket that never answers: a hung bus.
class SilentSocket {
 public:
  explicit SilentSocket(const std::filesystem::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd_, 4), 0);
  }
  SilentSocket(const SilentSocket&) = delete;
  SilentSocket& operator=(const SilentSocket&) = delete;
  ~SilentSocket() { ::close(fd_); }

 private:
  int fd_;
};

// No sandbox needed: none of these reaches a real store.
TEST(SecretServiceUnreachable, FailsAtOnceOrWithinTheTimeOut) {
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("talvex-bus-{}", ::getpid());
  std::filesystem::create_directories(dir);
  SilentSocket silent(dir / "silent");
  struct Case {
    std::optional<std::string> bus_address;
    std::string reason;
  };
  const Case cases[] = {
      {std::nullopt, "no D-Bus session bus (DBUS_SESSION_BUS_ADDRESS is not set)"},
      {"", "no D-Bus session bus (DBUS_SESSION_BUS_ADDRESS is not set)"},
      {"autolaunch:", "the D-Bus session bus address asks for an autolaunch, which is not used"},
      {"unix:path=" + (dir / "absent").string(), "Could not connect: No such file or directory"},
      {"unix:path=" + (dir / "silent").string(), "no answer from the Secret Service within 300 ms"},
  };
  for (const auto& [bus_address, reason] : cases) {
    EnvOverride env;
    env.set("DBUS_SESSION_BUS_ADDRESS", bus_address);
    env.set("XDG_RUNTIME_DIR", dir.string());  // no "bus" socket there
    SecretServiceStore store(std::chrono::milliseconds(300));
    auto read = store.read("username");
    ASSERT_FALSE(read.has_value()) << bus_address.value_or("(unset)");
    EXPECT_EQ(read.error(), reason);
    auto written = store.write("username", "x");
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), reason);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace talvex
