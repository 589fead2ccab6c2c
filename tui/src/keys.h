#pragma once
// Keys of the dashboard (no pop-up open): selection, focus, connection,
// refresh, cancel, close, the pop-ups, quit, and the configured hotkeys
// that place limit orders priced off the live quote.

#include <optional>
#include <string_view>

#include "session.h"
#include "talvex/state.h"
#include "term/key.h"
#include "view.h"

namespace talvex {

// Handles one key press (or repeat) in Normal mode; true means quit. Every
// action reports its outcome in view.status.
bool normal_key(Session& session, View& view, const term::KeyCode& code, term::KeyModifiers modifiers,
                term::KeyKind kind = term::KeyKind::Press);

// The price a hotkey order for `symbol` is sent at: the quote's ask for a
// buy, its bid for a sell, plus `offset` when given (for buys and sells
// alike). None when that side is missing: a side the market withdrew is no
// price to trade at, and the last trade is no stand-in for it.
std::optional<double> get_limit_price(const AppState& state, std::string_view symbol, bool is_buy,
                                      std::optional<double> offset);

// True when the trader asked to quit while an order was being sent, and
// none is any more.
bool quit_is_due(const Session& session, const View& view);

// The text that refuses every order while the broker reports its own link
// lost.
inline constexpr std::string_view kBrokerOfflineRefusal = "Broker connection lost — order not sent";

// True when the quote for `symbol` is delayed and the current account is
// live: hotkeys priced off such a quote are refused.
bool delayed_quote_on_live_account(const Session& session, std::string_view symbol);

// Fetches positions and orders again (from a handle that serves snapshots),
// journals and applies them, and asks for the day's order history; on the
// action worker, so the result arrives later.
void refresh(Session& session, View& view);
// Cancels the selected row of the orders table.
void cancel_selected_order(Session& session, View& view);
// Closes the selected row of the positions table.
void close_selected_position(Session& session, View& view);

}  // namespace talvex
