#pragma once
// The market data lines of one session. TWS charges and limits lines, and
// the terminal shows one symbol's quote at a time, so at most two stay open:
// for the two symbols subscribed most recently.
//
// Thread safety: every member may be called from any thread.

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "talvex/config.h"
#include "talvex/error.h"
#include "tws/client.h"

namespace talvex::ibkr {

class QuoteLines {
 public:
  static constexpr std::size_t kMaxLines = 2;

  explicit QuoteLines(MarketDataMode mode) : mode_(mode) {}

  // Makes each symbol, in order, the most recent: a symbol without a line
  // gets one (after asking once per connection for delayed data where live
  // data is not subscribed, in the auto mode); beyond kMaxLines the least
  // recent line is cancelled. An open symbol sends nothing.
  Result<void> subscribe(tws::Client& client, std::span<const std::string_view> symbols);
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

  // Opens a line for `symbol` at the most recent end; with the lock held.
  Result<void> open_locked(tws::Client& client, std::string symbol);

  const MarketDataMode mode_;
  mutable std::mutex mutex_;
  bool type_requested_ = false;
  std::deque<Line> lines_;  // least recent first
};

}  // namespace talvex::ibkr
