#pragma once
// What an order keyed on the dashboard or in the form is priced at, and
// when it must not be priced at all.

#include <optional>
#include <string_view>

#include "session/session.h"
#include "talvex/state.h"

namespace talvex {

// The price a hotkey order for `symbol` is sent at: the quote's ask for a
// buy, its bid for a sell, plus `offset` when given (for buys and sells
// alike). None when that side is missing: a side the market withdrew is no
// price to trade at, and the last trade is no stand-in for it.
std::optional<double> get_limit_price(const AppState& state, std::string_view symbol, bool is_buy,
                                      std::optional<double> offset);

// The text that refuses every order while the broker reports its own link
// lost.
inline constexpr std::string_view kBrokerOfflineRefusal = "Broker connection lost — order not sent";

// True when the quote for `symbol` is delayed and the current account is
// live: hotkeys priced off such a quote are refused.
bool delayed_quote_on_live_account(const Session& session, std::string_view symbol);

}  // namespace talvex
