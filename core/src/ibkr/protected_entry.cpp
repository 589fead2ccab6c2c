/*
 * Builds the orders of a protected entry and writes them to TWS in sequence. An order's position
 * in the vector fixes its id, so the entry must come first: its children carry the first id as
 * their parent. If a write fails partway, the ids already written go into a locked process-wide
 * list, from which take hands them over for cancelling.
 */
#include "protected_entry.h"

#include <utility>

#include "tick_rounding.h"

namespace talvex::ibkr {

namespace {

bool is_buy(const tws::OrderRequest& order) {
  return order.action == "BUY";
}

// A protective order of the entry: the opposite side, good till cancelled,
// held until the group's last message.
tws::OrderRequest child_of(const tws::OrderRequest& entry, int entry_id) {
  tws::OrderRequest child;
  child.action = is_buy(entry) ? "SELL" : "BUY";
  child.total_quantity = entry.total_quantity;
  child.tif = "GTC";
  child.account = entry.account;
  child.parent_id = entry_id;
  child.transmit = false;
  child.outside_rth = entry.outside_rth;
  return child;
}

double on_grid(double price, std::optional<double> tick, TickRounding rounding) {
  return tick ? round_to_tick(price, *tick, rounding) : price;
}

}  // namespace

// Gives 1 to 3. The ids are reserved by this count, so it must match the number of orders
// protected_entry_orders builds.
int protected_entry_size(const Protection& protection) {
  return 1 + (protection.target ? 1 : 0) + (protection.stop ? 1 : 0);
}

std::vector<tws::OrderRequest> protected_entry_orders(const tws::OrderRequest& entry, int entry_id,
                                                      const Protection& protection,
                                                      std::optional<double> tick) {
  // Away from the entry: below a buy and above a sell for the stop, the
  // other way for the target.
  const TickRounding stop_rounding = is_buy(entry) ? TickRounding::Down : TickRounding::Up;
  // With a tick of 0.05, a buy's stop of 98.03 goes to 98.00 and its target of 105.02 to 105.05.
  const TickRounding target_rounding = is_buy(entry) ? TickRounding::Up : TickRounding::Down;

  std::vector<tws::OrderRequest> orders{entry};
  orders.front().parent_id = 0;
  if (protection.target) {
    tws::OrderRequest target = child_of(entry, entry_id);
    target.order_type = "LMT";
    target.limit_price = on_grid(*protection.target, tick, target_rounding);
    orders.push_back(std::move(target));
  }
  if (protection.stop) {
    tws::OrderRequest stop = child_of(entry, entry_id);
    stop.order_type = "STP";
    stop.aux_price = on_grid(*protection.stop, tick, stop_rounding);
    orders.push_back(std::move(stop));
  }
  // Clears the flag the entry came with, then releases the group on its last order. An entry
  // without children is both first and last, so it is transmitted.
  for (auto& order : orders) order.transmit = false;
  orders.back().transmit = true;
  return orders;
}

void UntransmittedEntries::remember(UntransmittedEntry entry) {
  std::lock_guard lock(mutex_);
  entries_.push_back(std::move(entry));
}

std::vector<UntransmittedEntry> UntransmittedEntries::take() {
  std::lock_guard lock(mutex_);
  // Copying out and emptying happen under one lock, so an entry remembered meanwhile is neither
  // lost nor handed out twice.
  return std::exchange(entries_, {});
}

UntransmittedEntries& untransmitted_entries() {
  static UntransmittedEntries entries;
  return entries;
}

tws::TwsResult<void> send_order_group(std::span<const tws::OrderRequest> orders, int first_id,
                                      const OrderWriter& write, UntransmittedEntries& untransmitted) {
  for (std::size_t i = 0; i < orders.size(); ++i) {
    const int order_id = first_id + static_cast<int>(i);
    if (auto written = write(order_id, orders[i]); !written) {
      // When the first write fails there is no earlier order to cancel. With first id 40 and a
      // failure at 42, the list gets 40 and 41; the failed id is left out.
      if (i > 0) {
        UntransmittedEntry entry{first_id, {}};
        for (int id = first_id; id < order_id; ++id) entry.order_ids.push_back(id);
        untransmitted.remember(std::move(entry));
      }
      return written;
    }
  }
  return {};
}

}  // namespace talvex::ibkr
