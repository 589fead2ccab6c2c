#pragma once
// Realized P&L of journalled orders: the journal's adapter to the first in,
// first out matching (fifo_pnl.h), for the export and the "today" pop-up.

#include <optional>
#include <span>
#include <vector>

#include "journal/journal_reader.h"

namespace talvex {

// Matches the filled orders of each account and symbol in the given order
// (oldest first), as FifoBooks does. Only the orders given take part.
// Orders without a fill, a price, a side or a symbol are left out.
//
// Returns one entry per order, in the same order: the P&L of what the fill
// closed, absent when it closed nothing.
std::vector<std::optional<double>> fifo_realized_pnl(std::span<const JournalOrder> oldest_first);

}  // namespace talvex
