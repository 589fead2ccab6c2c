#pragma once
// A protected entry on TWS: the entry and its protective orders sent as one
// group under consecutive order ids P, P+1, P+2. Every order but the last
// goes with transmit false, so TWS holds the group until the last message
// releases it whole; the children name the entry as their parent, and TWS
// works them as one-cancels-other once the entry fills (cancelling the
// entry cancels them).
//
// A link that fails before the last message leaves TWS holding the orders
// already written, untransmitted, for this client id. They are remembered
// process-wide (the client id holds for the whole run) and cancelled at the
// next connect.

#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "talvex/trading.h"
#include "tws/encoder.h"
#include "tws/wire.h"

namespace talvex::ibkr {

// How many orders a protected entry sends: the entry and one per price.
int protected_entry_size(const Protection& protection);

// The orders of `entry` under `protection`, in sending order: the entry
// (parent id 0, transmit false), the take-profit (LMT at the target), then
// the stop-loss (STP, aux price the stop), each child on the opposite side,
// GTC, parent id `entry_id`, and transmit true on the last message only.
// With a `tick`, a child's price goes to the grid away from the entry: a
// buy's stop down and its target up, a sell's the other way. Without any
// protective price: the entry alone, transmitted.
std::vector<tws::OrderRequest> protected_entry_orders(const tws::OrderRequest& entry, int entry_id,
                                                      const Protection& protection,
                                                      std::optional<double> tick);

// An entry whose group never reached TWS whole: the ids TWS may hold
// untransmitted.
struct UntransmittedEntry {
  int entry_id = 0;
  std::vector<int> order_ids;

  friend bool operator==(const UntransmittedEntry&, const UntransmittedEntry&) = default;
};

// The entries still to cancel. Thread safety: every member may be called
// from any thread.
class UntransmittedEntries {
 public:
  void remember(UntransmittedEntry entry);
  // Every entry remembered, in order; forgets them.
  std::vector<UntransmittedEntry> take();

 private:
  std::mutex mutex_;
  std::vector<UntransmittedEntry> entries_;
};

// The process-wide list.
UntransmittedEntries& untransmitted_entries();

// Writes one order under its id; the client's place_order in production.
using OrderWriter = std::function<tws::TwsResult<void>(int order_id, const tws::OrderRequest& order)>;

// Writes `orders` under consecutive ids from `first_id`, in order, through
// `write`, and stops at the first failure, which it returns. When that
// failure comes after the first message, the ids written are remembered in
// `untransmitted`: TWS holds them until they are cancelled.
tws::TwsResult<void> send_order_group(std::span<const tws::OrderRequest> orders, int first_id,
                                      const OrderWriter& write, UntransmittedEntries& untransmitted);

}  // namespace talvex::ibkr
