/*
 * Keeps the watchlist in the configuration and asks the broker for its quotes. A change replaces
 * the list in memory, saves it and then subscribes; the broker call runs as an action and hands
 * back a closure that sets the status, or nothing.
 */
#include "actions/watchlist.h"

#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "actions/actions.h"
#include "log/debug_log.h"

namespace talvex {

void subscribe_watchlist(Session& session, View& view) {
  if (!session.handle() || session.config.watchlist.symbols.empty()) return;
  // The action takes copies of the list and the limit, so later edits of the configuration cannot
  // reach it.
  auto call = [symbols = session.config.watchlist.symbols,
               limit =
                   session.config.broker.max_market_data_lines](const BrokerHandle& handle) -> ActionOutcome {
    const std::vector<std::string_view> listed(symbols.begin(), symbols.end());
    auto without = handle.watch_quotes(listed);
    if (!without) {
      debug_write(fmt::format("watchlist subscription failed: {}", without.error()));
      return nullptr;
    }
    if (*without == 0) return nullptr;
    return [limit, without = *without](Session&, View& view) {
      view.status = fmt::format("Watchlist exceeds the {} market data lines — {} symbols without quotes",
                                limit, without);
    };
  };
  start_action(session, view, BrokerAction{false, std::move(call)});
}

void change_watchlist(Session& session, View& view, std::vector<std::string> symbols, std::string done) {
  session.config.watchlist.symbols = normalize_watchlist(symbols);
  if (auto saved = session.config.save(std::nullopt); !saved) {
    view.status = fmt::format("Watchlist not saved: {}", saved.error());
  } else {
    view.status = std::move(done);
  }
  // Runs after a failed save too, because the list in memory has already changed.
  subscribe_watchlist(session, view);
}

}  // namespace talvex
