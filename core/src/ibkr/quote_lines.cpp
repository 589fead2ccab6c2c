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
    auto open = std::ranges::find(lines_, symbol, &Line::symbol);
    if (open != lines_.end()) {
      Line line = std::move(*open);
      lines_.erase(open);
      lines_.push_back(std::move(line));
      continue;
    }
    // The least recent line goes first, so TWS never serves more than the
    // limit at once.
    if (lines_.size() == kMaxLines) {
      auto oldest = lines_.front();
      lines_.pop_front();
      if (auto cancelled = client.cancel_market_data(oldest.ticker_id); !cancelled) {
        return fail(request_failed(cancelled.error()));
      }
    }
    if (auto opened = open_locked(client, std::string(symbol)); !opened) return opened;
  }
  return {};
}

Result<void> QuoteLines::open_locked(tws::Client& client, std::string symbol) {
  if (mode_ == MarketDataMode::Auto && !type_requested_) {
    if (auto sent = client.request_market_data_type(kDelayedWhereNotSubscribed); !sent) {
      return fail(request_failed(sent.error()));
    }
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
  auto lost = std::exchange(lines_, {});
  for (auto& line : lost) {
    if (auto opened = open_locked(client, std::move(line.symbol)); !opened) return opened;
  }
  return {};
}

}  // namespace talvex::ibkr
