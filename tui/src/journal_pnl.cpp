#include "journal_pnl.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>
#include <string>
#include <utility>

namespace talvex {
namespace {

// Fills are fractional on some platforms; what is left of a lot below this
// is rounding, not shares.
constexpr double kNoShares = 1e-9;

// Open shares bought (size > 0) or sold short (size < 0) at one price.
struct Lot {
  double size;
  double price;
};

// Closes the front lots of `book` against a fill of `size` shares (positive
// for a buy) at `price`; what is left opens a new lot. Returns the P&L of
// what was closed, absent when nothing was.
std::optional<double> match(std::deque<Lot>& book, double size, double price) {
  std::optional<double> realized;
  while (std::abs(size) > kNoShares && !book.empty() && (book.front().size > 0) != (size > 0)) {
    Lot& lot = book.front();
    const double matched = std::min(std::abs(size), std::abs(lot.size));
    // Closing a long earns sale price minus cost; covering a short the reverse.
    const double per_share = lot.size > 0 ? price - lot.price : lot.price - price;
    realized = realized.value_or(0.0) + matched * per_share;
    const double toward_zero = lot.size > 0 ? -matched : matched;
    lot.size += toward_zero;
    size -= toward_zero;
    if (std::abs(lot.size) <= kNoShares) book.pop_front();
  }
  if (std::abs(size) > kNoShares) book.push_back(Lot{size, price});
  return realized;
}

}  // namespace

std::vector<std::optional<double>> fifo_realized_pnl(std::span<const JournalOrder> oldest_first) {
  std::map<std::pair<std::string, std::string>, std::deque<Lot>> books;
  std::vector<std::optional<double>> realized(oldest_first.size());
  for (size_t i = 0; i < oldest_first.size(); ++i) {
    const JournalOrder& order = oldest_first[i];
    const auto side = order_side(order);
    const double filled = filled_amount(order);
    if (!side || !(filled > 0) || !order.average_price || !order.instrument) continue;
    auto& book = books[{order.account_id.value_or(""), *order.instrument}];
    realized[i] = match(book, *side == Side::Buy ? filled : -filled, *order.average_price);
  }
  return realized;
}

}  // namespace talvex
