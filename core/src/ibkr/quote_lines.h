#pragma once
// The market data lines of one session. TWS charges and limits lines: the
// terminal keeps one open for each watchlist symbol and for the two
// symbols last made active that are not on the watchlist (the active one
// and the one before), never more than `max_lines` in all. When a new line
// would pass the limit, the least recent line off the watchlist closes
// first (never the active symbol's); the active symbol may then take the
// line of the watchlist's last served symbol, and watchlist symbols beyond
// the limit go without.
//
// Thread safety: every member may be called from any thread.

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "talvex/config.h"
#include "talvex/error.h"
#include "tws/client.h"

namespace talvex::ibkr {

class QuoteLines {
 public:
  // Lines kept for symbols off the watchlist: the active one and the one
  // before it.
  static constexpr std::size_t kRecentLines = 2;

  // `max_lines` below 1 counts as 1.
  explicit QuoteLines(MarketDataMode mode, std::size_t max_lines = BrokerConfig{}.max_market_data_lines)
      : mode_(mode), max_lines_(std::max<std::size_t>(max_lines, 1)) {}

  // Makes each symbol, in order, the most recent: a symbol without a line
  // gets one (after asking once per connection for delayed data where live
  // data is not subscribed, in the auto mode), cancelling lines as the
  // class comment says. An open symbol sends nothing.
  Result<void> subscribe(tws::Client& client, std::span<const std::string_view> symbols);
  // Replaces the watchlist: symbols that left it count as the least recent
  // lines off it (and close when more than kRecentLines are), and each
  // listed symbol without a line gets one while the limit allows, in the
  // list's order. Returns how many listed symbols have no line.
  Result<std::size_t> watch(tws::Client& client, std::span<const std::string_view> symbols);
  // The symbol of an open line.
  std::optional<std::string> symbol_of(int ticker_id) const;
  // Drops a line TWS will not serve, so that subscribing again asks again.
  void forget(int ticker_id);
  // Opens every line again under new ticker ids, for a TWS that lost them.
  Result<void> reopen(tws::Client& client);

 private:
  struct Line {
    std::string symbol;
    int ticker_id = 0;
  };

  // The place of `symbol` on the watchlist, if it is on it.
  std::optional<std::size_t> rank_locked(std::string_view symbol) const;
  // The least recent line off the watchlist that is not the active
  // symbol's, or lines_.end(); with the lock held.
  std::deque<Line>::iterator oldest_off_list_locked();
  // Opens a line for `symbol` at the most recent end, closing lines to stay
  // within the limits first; a watchlist symbol ranked below every served
  // one gets none when the limit is reached. With the lock held.
  Result<void> make_room_and_open_locked(tws::Client& client, std::string_view symbol);
  // Cancels the line at `line` and forgets it; with the lock held.
  Result<void> cancel_locked(tws::Client& client, std::deque<Line>::iterator line);
  // Opens a line for `symbol` at the most recent end; with the lock held.
  Result<void> open_locked(tws::Client& client, std::string symbol);

  const MarketDataMode mode_;
  const std::size_t max_lines_;
  mutable std::mutex mutex_;
  bool type_requested_ = false;
  std::deque<Line> lines_;  // least recent first
  std::vector<std::string> watchlist_;
  // The symbol subscribed last: the active one, whose line the watchlist
  // never takes.
  std::string active_;
};

}  // namespace talvex::ibkr
