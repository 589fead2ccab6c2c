#pragma once
// The DXtrade login in the operating system's credential store: service
// "talvex", entries "username" and "password". The secrets are never
// written anywhere else.

#include <string>
#include <string_view>
#include <utility>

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

}  // namespace talvex
