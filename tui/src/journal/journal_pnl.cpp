/*
 * Feeds the orders one after another to a single FifoBooks and stores each result at the order's
 * own index, so earlier fills affect later ones.
 */
#include "journal/journal_pnl.h"

#include "journal/fifo_pnl.h"

namespace talvex {

std::vector<std::optional<double>> fifo_realized_pnl(std::span<const JournalOrder> oldest_first) {
  FifoBooks books;
  std::vector<std::optional<double>> realized(oldest_first.size());
  for (size_t i = 0; i < oldest_first.size(); ++i) {
    const JournalOrder& order = oldest_first[i];
    const auto fill =
        fill_of(order.account_id ? std::string_view(*order.account_id) : std::string_view(), order.instrument,
                order_side(order), order.filled_quantity, order.average_price);
    // An order without a fill keeps its empty entry.
    if (fill) realized[i] = books.add(*fill);
  }
  return realized;
}

}  // namespace talvex
