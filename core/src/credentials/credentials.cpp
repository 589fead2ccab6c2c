// Loading and saving the DXtrade login over the credential backends, and
// the start-up move of a plain-text login out of the configuration file.

#include <array>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "credential_store.h"

namespace talvex {
namespace {

// The stores of one load or save. A store that failed once (unreachable,
// timed out) is not asked again within the same call: its reason stands for
// the second entry too, so a hung bus costs one time-out, not two.
class StoreChain {
 public:
  explicit StoreChain(CredentialStores stores) : stores_(stores), failures_(stores.size()) {}

  // The secret of `entry` from the first store that has it; otherwise every
  // store's reason.
  std::expected<std::string, std::string> read(std::string_view entry) {
    std::vector<std::string> reasons;
    for (size_t i = 0; i < stores_.size(); ++i) {
      if (!failures_[i]) {
        auto secret = stores_[i]->read(entry);
        if (secret && *secret) return std::move(**secret);
        if (!secret) failures_[i] = secret.error();
      }
      reasons.push_back(fmt::format("{}: {}", stores_[i]->name(),
                                    failures_[i].value_or(fmt::format("no entry \"{}\"", entry))));
    }
    return std::unexpected(reasons_text(reasons));
  }

  // Writes `entry` to the first store that accepts it; returns its index.
  std::expected<size_t, std::string> write_first(std::string_view entry, std::string_view secret) {
    std::vector<std::string> reasons;
    for (size_t i = 0; i < stores_.size(); ++i) {
      auto written = stores_[i]->write(entry, secret);
      if (written) return i;
      reasons.push_back(fmt::format("{}: {}", stores_[i]->name(), written.error()));
    }
    return std::unexpected(reasons_text(reasons));
  }

  std::expected<void, std::string> write_to(size_t index, std::string_view entry, std::string_view secret) {
    auto written = stores_[index]->write(entry, secret);
    if (!written) return std::unexpected(fmt::format("{}: {}", stores_[index]->name(), written.error()));
    return {};
  }

 private:
  static std::string reasons_text(const std::vector<std::string>& reasons) {
    return reasons.empty() ? std::string("no credential store") : fmt::format("{}", fmt::join(reasons, "; "));
  }

  CredentialStores stores_;
  std::vector<std::optional<std::string>> failures_;
};

// The platform's stores, in the order they are tried.
struct DefaultStores {
  SecretServiceStore secret_service;
  KernelKeyringStore kernel_keyring;
  std::array<CredentialStore*, 2> list{&secret_service, &kernel_keyring};
};

}  // namespace

Result<Credentials> load_credentials(CredentialStores stores) {
  StoreChain chain(stores);
  auto username = chain.read("username");
  if (!username)
    return fail(Error::config(fmt::format("Failed to load username from keyring: {}", username.error())));
  auto password = chain.read("password");
  if (!password)
    return fail(Error::config(fmt::format("Failed to load password from keyring: {}", password.error())));
  return Credentials{std::move(*username), std::move(*password)};
}

// Both entries go to one store, so that a load never pairs the username of
// one store with a stale password of another.
Result<void> save_credentials(CredentialStores stores, std::string_view username, std::string_view password) {
  StoreChain chain(stores);
  auto store = chain.write_first("username", username);
  if (!store)
    return fail(Error::config(fmt::format("Failed to save username to keyring: {}", store.error())));
  auto written = chain.write_to(*store, "password", password);
  if (!written)
    return fail(Error::config(fmt::format("Failed to save password to keyring: {}", written.error())));
  return {};
}

void migrate_plain_credentials(Config& config, const std::filesystem::path& path, CredentialStores stores) {
  auto username = std::exchange(config.broker.username, std::nullopt);
  auto password = std::exchange(config.broker.password, std::nullopt);
  if (!username || !password || username->empty() || password->empty()) return;
  if (!save_credentials(stores, *username, *password)) return;
  // The file is rewritten where it was read, whatever bytes its path holds.
  [[maybe_unused]] auto saved = config.save(path.native());
}

Result<Credentials> load_credentials() {
  DefaultStores stores;
  return load_credentials(stores.list);
}

Result<void> save_credentials(std::string_view username, std::string_view password) {
  DefaultStores stores;
  return save_credentials(stores.list, username, password);
}

void migrate_plain_credentials(Config& config, const std::filesystem::path& path) {
  DefaultStores stores;
  migrate_plain_credentials(config, path, stores.list);
}

}  // namespace talvex
