#pragma once
// The live-account guard: the one rule, used when connecting and at every
// account switch, that decides whether the terminal may trade an account.

#include <optional>
#include <string_view>

#include "talvex/error.h"
#include "talvex/types.h"

namespace talvex {

// Live accounts are refused unless `allow_live`. Only a present
// paper_money = true counts as paper; no account at all is refused as
// "unknown", since orders would go to an account nobody looked at.
Result<void> check_live_account_guard(const std::optional<Account>& account, bool allow_live);

// After a switch to `wanted`, the account orders will carry must be the one
// the broker reports as current: account_not_selected() otherwise.
Result<void> check_account_selected(std::string_view wanted, std::optional<std::string_view> current);

// Refused "Account {wanted} could not be selected (the platform is on
// {current})" ("unknown" when the broker names no current account).
Error account_not_selected(std::string_view wanted, std::optional<std::string_view> current);

}  // namespace talvex
