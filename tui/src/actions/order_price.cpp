/*
 * Looks a symbol up in the session's quotes, to price an order or to hold back a delayed price;
 * neither function changes any state.
 */
#include "actions/order_price.h"

#include <string>

namespace talvex {

bool delayed_quote_on_live_account(const Session& session, std::string_view symbol) {
  const auto found = session.state().quotes.find(std::string(symbol));
  if (found == session.state().quotes.end() || found->second.delayed != true) return false;
  const auto& account = session.state().current_account;
  // No current account, or one whose paper flag is unset, counts as live.
  return !account || account->paper_money != true;
}

std::optional<double> get_limit_price(const AppState& state, std::string_view symbol, bool is_buy,
                                      std::optional<double> offset) {
  // The map is keyed by std::string, so the view is copied for the lookup.
  const auto found = state.quotes.find(std::string(symbol));
  if (found == state.quotes.end()) return std::nullopt;
  const PriceQuote& quote = found->second;
  const auto price = is_buy ? quote.ask : quote.bid;
  if (!price) return std::nullopt;
  return *price + offset.value_or(0.0);
}

}  // namespace talvex
