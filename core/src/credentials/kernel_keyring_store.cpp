// The kernel keyring backend (keyutils).

#include <keyutils.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "credential_store.h"

namespace talvex {
namespace {

// The "user" key type refuses an empty payload, so a secret is stored with a
// terminating NUL, as C text: "" becomes one byte. A key made by hand
// without the NUL (keyctl padd user talvex:password @u) reads as is.
constexpr size_t kMaxPayload = 32767;

// Other users get nothing; the owner may read the keys without possessing
// the keyring (the user keyring is not always linked into the session).
constexpr key_perm_t kKeyPermissions =
    KEY_POS_ALL | KEY_USR_VIEW | KEY_USR_READ | KEY_USR_WRITE | KEY_USR_SEARCH | KEY_USR_SETATTR;

std::string key_description(std::string_view entry) {
  return fmt::format("talvex:{}", entry);
}

std::string system_reason() {
  return std::strerror(errno);
}

}  // namespace

int32_t KernelKeyringStore::target_keyring() const {
  if (keyring_) return *keyring_;
  // Linking the persistent keyring into the process keyring makes this
  // process its possessor; asking for it also renews its expiry.
  const long persistent = keyctl_get_persistent(-1, KEY_SPEC_PROCESS_KEYRING);
  return persistent >= 0 ? static_cast<int32_t>(persistent) : KEY_SPEC_USER_KEYRING;
}

std::expected<std::optional<std::string>, std::string> KernelKeyringStore::read(std::string_view entry) {
  const long key = keyctl_search(target_keyring(), "user", key_description(entry).c_str(), 0);
  if (key < 0) {
    if (errno == ENOKEY || errno == EKEYEXPIRED || errno == EKEYREVOKED) return std::nullopt;
    return std::unexpected(system_reason());
  }
  void* raw = nullptr;
  const long length = keyctl_read_alloc(static_cast<key_serial_t>(key), &raw);
  if (length < 0) return std::unexpected(system_reason());
  std::unique_ptr<char, decltype(&std::free)> payload(static_cast<char*>(raw), &std::free);
  std::string_view secret(payload.get(), static_cast<size_t>(length));
  if (secret.ends_with('\0')) secret.remove_suffix(1);
  return std::string(secret);
}

std::expected<void, std::string> KernelKeyringStore::write(std::string_view entry, std::string_view secret) {
  std::string payload(secret);
  payload.push_back('\0');
  if (payload.size() > kMaxPayload) {
    return std::unexpected(
        fmt::format("the secret is longer than a kernel key holds ({} bytes)", kMaxPayload - 1));
  }
  // add_key replaces the payload of an existing key of the same description.
  const key_serial_t key =
      add_key("user", key_description(entry).c_str(), payload.data(), payload.size(), target_keyring());
  if (key < 0) return std::unexpected(system_reason());
  if (keyctl_setperm(key, kKeyPermissions) < 0) return std::unexpected(system_reason());
  return {};
}

}  // namespace talvex
