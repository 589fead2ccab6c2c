#pragma once
// The DXtrade login in the operating system's credential store: service
// "talvex", entries "username" and "password". The secrets are never
// written anywhere else.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "talvex/config.h"
#include "talvex/error.h"

namespace talvex {

struct Credentials {
  std::string username;
  std::string password;
};

// ConfigError "Failed to load username from keyring: {}" (the password
// entry is then not read) or "Failed to load password from keyring: {}".
Result<Credentials> load_credentials();

// ConfigError "Failed to save username to keyring: {}" (the password is
// then not written) or "Failed to save password to keyring: {}". Empty
// texts are stored as given.
Result<void> save_credentials(std::string_view username, std::string_view password);

// Moves a plain-text login out of the configuration file at start-up.
// broker.username and broker.password always leave `config`; when both were
// present and non-empty they are saved to the store and, once that worked,
// the file at `path` is rewritten without them. Failures are ignored: the
// program starts either way.
void migrate_plain_credentials(Config& config, const std::filesystem::path& path);

}  // namespace talvex
