#pragma once
// The backends behind the credential store, and the load/save/migration
// operations over an explicit list of them (the public ones in
// talvex/credentials.h use the platform's default list: the Secret Service,
// then the kernel keyring).
//
// Every entry lives under service "talvex" with the entry name ("username",
// "password") as its user name.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "talvex/config.h"
#include "talvex/credentials.h"

namespace talvex {

// One place secrets can live. Failures carry the backend's own reason, which
// the callers put behind the store's fixed error texts.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // "Secret Service", "kernel keyring": names the backend in error texts.
  virtual std::string_view name() const = 0;
  // The secret of `entry`; nullopt when the store is reachable but has no
  // such entry.
  virtual std::expected<std::optional<std::string>, std::string> read(std::string_view entry) = 0;
  // Creates or replaces the secret of `entry`.
  virtual std::expected<void, std::string> write(std::string_view entry, std::string_view secret) = 0;
};

// The desktop's Secret Service (GNOME Keyring, KWallet, KeePassXC) through
// libsecret: generic schema "org.freedesktop.Secret.Generic", attributes
// service="talvex" and username=<entry>, items in the default collection.
// Every operation gives up after `timeout` (bus handshake, service start-up,
// an unlock prompt nobody can answer on a text console). Without a session
// bus it fails at once: it never autolaunches one.
class SecretServiceStore final : public CredentialStore {
 public:
  static constexpr std::chrono::milliseconds kDefaultTimeout{5000};

  explicit SecretServiceStore(std::chrono::milliseconds timeout = kDefaultTimeout) : timeout_(timeout) {}

  std::string_view name() const override { return "Secret Service"; }
  std::expected<std::optional<std::string>, std::string> read(std::string_view entry) override;
  std::expected<void, std::string> write(std::string_view entry, std::string_view secret) override;

 private:
  std::chrono::milliseconds timeout_;
};

// The kernel keyring (keyutils): one key of type "user" per entry, described
// "talvex:<entry>". For a bare text console with no Secret Service.
class KernelKeyringStore final : public CredentialStore {
 public:
  // The user's persistent keyring, falling back to the user keyring when the
  // kernel has no persistent keyrings.
  KernelKeyringStore() = default;
  // Keys go into `keyring`, a keyring serial this process possesses (tests
  // hand in a fresh keyring of their own).
  explicit KernelKeyringStore(int32_t keyring) : keyring_(keyring) {}

  std::string_view name() const override { return "kernel keyring"; }
  std::expected<std::optional<std::string>, std::string> read(std::string_view entry) override;
  std::expected<void, std::string> write(std::string_view entry, std::string_view secret) override;

 private:
  int32_t target_keyring() const;

  std::optional<int32_t> keyring_;
};

// The stores in the order they are tried.
using CredentialStores = std::span<CredentialStore* const>;

// Each entry is read from the first store that has it.
Result<Credentials> load_credentials(CredentialStores stores);
// Both entries go to the first store that accepts the username.
Result<void> save_credentials(CredentialStores stores, std::string_view username, std::string_view password);
void migrate_plain_credentials(Config& config, const std::filesystem::path& path, CredentialStores stores);

}  // namespace talvex
