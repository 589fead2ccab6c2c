/*
 * Two checks on an account, each giving success or a ready-made error.
 */
#include "talvex/account_guard.h"

#include <fmt/format.h>

namespace talvex {

Result<void> check_live_account_guard(const std::optional<Account>& account, bool allow_live) {
  if (allow_live) return {};
  if (!account) return fail(Error::live_account_guard("unknown", std::nullopt));
  // Comparing the optional with true makes an absent flag fail just like a present false.
  if (account->paper_money != true) return fail(Error::live_account_guard(account->id, account->paper_money));
  return {};
}

Result<void> check_account_selected(std::string_view wanted, std::optional<std::string_view> current) {
  // An absent `current` never equals `wanted`, so it fails too and the message says "unknown".
  if (current == wanted) return {};
  return fail(account_not_selected(wanted, current));
}

Error account_not_selected(std::string_view wanted, std::optional<std::string_view> current) {
  return Error::refused(fmt::format("Account {} could not be selected (the platform is on {})", wanted,
                                    current.value_or("unknown")));
}

}  // namespace talvex
