#include "talvex/account_guard.h"

#include <fmt/format.h>

namespace talvex {

Result<void> check_live_account_guard(const std::optional<Account>& account, bool allow_live) {
  if (allow_live) return {};
  if (!account) return fail(Error::live_account_guard("unknown", std::nullopt));
  if (account->paper_money != true) return fail(Error::live_account_guard(account->id, account->paper_money));
  return {};
}

Result<void> check_account_selected(std::string_view wanted, std::optional<std::string_view> current) {
  if (current == wanted) return {};
  return fail(account_not_selected(wanted, current));
}

Error account_not_selected(std::string_view wanted, std::optional<std::string_view> current) {
  return Error::config(fmt::format("Account {} could not be selected (the platform is on {})", wanted,
                                   current.value_or("unknown")));
}

bool is_account_not_selected(const Error& error) {
  const std::string& text = error.message();
  return error.kind() == ErrorKind::ConfigError && text.starts_with("Account ") &&
         text.find(" could not be selected (the platform is on ") != std::string::npos && text.ends_with(")");
}

}  // namespace talvex
