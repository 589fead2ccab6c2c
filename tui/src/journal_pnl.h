#pragma once
// Realized P&L of journalled fills, first in, first out.

#include <optional>
#include <span>
#include <vector>

#include "journal_reader.h"

namespace talvex {

// Matches the filled orders of each account and symbol in the given order
// (oldest first): a sell closes the earliest open buys, a buy covers the
// earliest open short sells, whatever the orders' position effect; what a
// fill does not close opens a lot of its own side. Only the orders given
// take part, so a sale of shares bought before them opens a short lot.
// Orders without a fill, a price, a side or a symbol are left out.
//
// Returns one entry per order, in the same order: the P&L of what the fill
// closed (filled size × price difference), absent when it closed nothing.
std::vector<std::optional<double>> fifo_realized_pnl(std::span<const JournalOrder> oldest_first);

}  // namespace talvex
