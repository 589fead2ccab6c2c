/*
 * Turns orders into fills and matches them against signed lots, positive for bought and negative
 * for sold short. A fill consumes lots of the opposite sign from the front of its book, and only a
 * rest is appended, so the lots in one book all have the same sign.
 */
#include "journal/fifo_pnl.h"

#include <algorithm>
#include <cmath>

namespace talvex {
namespace {

// Fills are fractional on some platforms; what is left of a lot below this
// is rounding, not shares.
constexpr double kNoShares = 1e-9;

}  // namespace

std::optional<Fill> fill_of(std::string_view account, std::optional<std::string_view> symbol,
                            std::optional<Side> side, std::optional<double> filled_quantity,
                            std::optional<double> price) {
  const double filled = std::abs(filled_quantity.value_or(0.0));
  // The negated comparison turns away a NaN quantity as well as 0.
  if (!(filled > 0) || !price || !side || !symbol || symbol->empty()) return std::nullopt;
  return Fill{.account = account, .symbol = *symbol, .side = *side, .quantity = filled, .price = *price};
}

std::optional<Side> side_or_sign(std::optional<Side> side, std::optional<double> quantity) {
  if (side) return side;
  if (!quantity || *quantity == 0) return std::nullopt;
  return *quantity < 0 ? Side::Sell : Side::Buy;
}

std::optional<double> FifoBooks::add(const Fill& fill) {
  auto& book = books_[{fill.account, fill.symbol}];
  double size = fill.side == Side::Buy ? fill.quantity : -fill.quantity;
  std::optional<double> realized;
  // Buys of 100 at 10 and 50 at 12, then a sell of 120 at 15: 100 × 5 + 20 × 3 = 560 realized,
  // with 30 at 12 still open.
  while (std::abs(size) > kNoShares && !book.empty() && (book.front().size > 0) != (size > 0)) {
    Lot& lot = book.front();
    const double matched = std::min(std::abs(size), std::abs(lot.size));
    // Closing a long earns sale price minus cost; covering a short the reverse.
    const double per_share = lot.size > 0 ? fill.price - lot.price : lot.price - fill.price;
    // Stays absent until a lot is matched, so closing at cost returns 0, not an absent value.
    realized = realized.value_or(0.0) + matched * per_share;
    const double toward_zero = lot.size > 0 ? -matched : matched;
    lot.size += toward_zero;
    size -= toward_zero;
    if (std::abs(lot.size) <= kNoShares) book.pop_front();
  }
  if (std::abs(size) > kNoShares) book.push_back(Lot{size, fill.price});
  return realized;
}

}  // namespace talvex
