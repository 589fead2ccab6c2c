/*
 * Keeps a bounded set of TWS market data lines in step with a watchlist and an active symbol.
 * subscribe and watch settle which symbols want a line and share one step that closes lines for
 * room before it opens another. The order of lines_ is the recency order, so moving a line to the
 * back is what makes its symbol recent. Ticker ids are turned back into symbols by symbol_of,
 * which stops knowing an id once its line is cancelled or forgotten. One mutex guards this state,
 * and the methods ending in _locked expect the caller to hold it.
 */
#include "quote_lines.h"

#include <algorithm>

#include <fmt/format.h>

#include "tws_failure.h"

namespace talvex::ibkr {

namespace {

// TWS's market data type: delayed prices where live ones are not subscribed.
constexpr int kDelayedWhereNotSubscribed = 3;

Error request_failed(const tws::TwsError& error) {
  return tws_failure("Market data request failed", error);
}

}  // namespace

Result<void> QuoteLines::subscribe(tws::Client& client, std::span<const std::string_view> symbols) {
  std::lock_guard lock(mutex_);
  for (auto symbol : symbols) {
    // Set before room is made, so the previously active symbol loses its protection. With A and B
    // open off the watchlist, subscribing C closes A and leaves B and C.
    active_ = std::string(symbol);
    auto open = std::ranges::find(lines_, symbol, &Line::symbol);
    if (open != lines_.end()) {
      // The line keeps its ticker id as it moves to the back, so its ticks still find their
      // symbol.
      Line line = std::move(*open);
      lines_.erase(open);
      lines_.push_back(std::move(line));
      continue;
    }
    if (auto opened = make_room_and_open_locked(client, symbol); !opened) return opened;
  }
  return {};
}

Result<std::size_t> QuoteLines::watch(tws::Client& client, std::span<const std::string_view> symbols) {
  std::lock_guard lock(mutex_);
  // The old list tells the symbols that just left from those that were off it already, which keep
  // their recency.
  const std::vector<std::string> before = std::exchange(watchlist_, {symbols.begin(), symbols.end()});
  // A symbol that left the list is the least recent of the lines off it.
  std::ranges::stable_partition(lines_, [&](const Line& line) {
    return !rank_locked(line.symbol) && std::ranges::find(before, line.symbol) != before.end();
  });
  auto off_list = [&](const Line& line) { return !rank_locked(line.symbol); };
  // At most one line belongs to the active symbol, so with more than two off the list there is one
  // to cancel.
  while (std::ranges::count_if(lines_, off_list) > static_cast<std::ptrdiff_t>(kRecentLines)) {
    if (auto cancelled = cancel_locked(client, oldest_off_list_locked()); !cancelled)
      return fail(cancelled.error());
  }
  std::size_t without = 0;
  for (const std::string& symbol : watchlist_) {
    if (std::ranges::find(lines_, symbol, &Line::symbol) != lines_.end()) continue;
    if (auto opened = make_room_and_open_locked(client, symbol); !opened) return fail(opened.error());
    // Success does not mean a line was opened: at the limit a low-ranked symbol is passed over
    // without an error, so the lines are searched again.
    if (std::ranges::find(lines_, symbol, &Line::symbol) == lines_.end()) ++without;
  }
  return without;
}

std::optional<std::size_t> QuoteLines::rank_locked(std::string_view symbol) const {
  auto found = std::ranges::find(watchlist_, symbol);
  if (found == watchlist_.end()) return std::nullopt;
  return static_cast<std::size_t>(found - watchlist_.begin());
}

std::deque<QuoteLines::Line>::iterator QuoteLines::oldest_off_list_locked() {
  return std::ranges::find_if(
      lines_, [&](const Line& line) { return !rank_locked(line.symbol) && line.symbol != active_; });
}

Result<void> QuoteLines::make_room_and_open_locked(tws::Client& client, std::string_view symbol) {
  const auto rank = rank_locked(symbol);
  auto off_list = [&](const Line& line) { return !rank_locked(line.symbol); };
  // Off the list, the symbol joins the recent ones, and the oldest of them
  // goes first.
  while (!rank && std::ranges::count_if(lines_, off_list) >= static_cast<std::ptrdiff_t>(kRecentLines)) {
    auto oldest = oldest_off_list_locked();
    if (oldest == lines_.end()) break;
    if (auto cancelled = cancel_locked(client, oldest); !cancelled) return cancelled;
  }
  // At the limit, a line off the list other than the active symbol's closes
  // first; then the watchlist's last served symbol gives its line up to the
  // active symbol, or to a watchlist symbol ranked above it.
  while (lines_.size() >= max_lines_) {
    auto victim = oldest_off_list_locked();
    if (victim == lines_.end()) {
      for (auto line = lines_.begin(); line != lines_.end(); ++line) {
        if (line->symbol == active_ || !rank_locked(line->symbol)) continue;
        if (victim == lines_.end() || rank_locked(line->symbol) > rank_locked(victim->symbol)) victim = line;
      }
      // With a limit of 3 and A, B, C served from the list A, B, C, D, the victim for D is C: rank
      // 2 is below 3, so D goes without. A symbol off the list has no rank and takes C's line.
      if (victim == lines_.end() || (rank && rank_locked(victim->symbol) < rank)) return {};
    }
    if (auto cancelled = cancel_locked(client, victim); !cancelled) return cancelled;
  }
  return open_locked(client, std::string(symbol));
}

Result<void> QuoteLines::cancel_locked(tws::Client& client, std::deque<Line>::iterator line) {
  // Read first, because the erase destroys the line the iterator points to.
  const int ticker_id = line->ticker_id;
  lines_.erase(line);
  if (auto cancelled = client.cancel_market_data(ticker_id); !cancelled) {
    return fail(request_failed(cancelled.error()));
  }
  return {};
}

Result<void> QuoteLines::open_locked(tws::Client& client, std::string symbol) {
  if (mode_ == MarketDataMode::Auto && !type_requested_) {
    if (auto sent = client.request_market_data_type(kDelayedWhereNotSubscribed); !sent) {
      return fail(request_failed(sent.error()));
    }
    // Set after the request went out, so a failed one is tried again with the next line.
    type_requested_ = true;
  }
  auto ticker_id = client.request_market_data(tws::stock_contract(symbol));
  if (!ticker_id) return fail(request_failed(ticker_id.error()));
  lines_.push_back(Line{std::move(symbol), *ticker_id});
  return {};
}

std::optional<std::string> QuoteLines::symbol_of(int ticker_id) const {
  std::lock_guard lock(mutex_);
  auto line = std::ranges::find(lines_, ticker_id, &Line::ticker_id);
  if (line == lines_.end()) return std::nullopt;
  return line->symbol;
}

void QuoteLines::forget(int ticker_id) {
  std::lock_guard lock(mutex_);
  std::erase_if(lines_, [&](const Line& line) { return line.ticker_id == ticker_id; });
}

Result<void> QuoteLines::reopen(tws::Client& client) {
  std::lock_guard lock(mutex_);
  // Emptying lines_ first lets open_locked append the new lines while the old ones are walked, in
  // the same recency order. No room is made, as the count does not grow.
  auto lost = std::exchange(lines_, {});
  for (auto& line : lost) {
    if (auto opened = open_locked(client, std::move(line.symbol)); !opened) return opened;
  }
  return {};
}

}  // namespace talvex::ibkr
