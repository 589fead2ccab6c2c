#pragma once
// The orders seen this session, by order key, with the two views every
// pass draws from: the rows newest first, and the realized P&L of the
// orders that closed something. An order is held as the shared copy the broker's current
// list holds, not as a copy of its own.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "talvex/shared_orders.h"
#include "talvex/types.h"

namespace talvex {

// A view is built on first use after a change and kept until the next
// change; any non-const access counts as a change.
class SessionOrders {
 public:
  using Map = std::map<std::string, SharedOrder>;

  bool empty() const noexcept { return orders_.empty(); }
  size_t size() const noexcept { return orders_.size(); }
  bool contains(const std::string& key) const { return orders_.contains(key); }
  Map::const_iterator find(const std::string& key) const { return orders_.find(key); }
  Map::const_iterator begin() const noexcept { return orders_.begin(); }
  Map::const_iterator end() const noexcept { return orders_.end(); }
  const Map& map() const noexcept { return orders_; }

  // Stores `order` under `key`; returns whether anything changed. An equal
  // order already there changes nothing, but its copy is replaced by this
  // one, so that an order the broker sends again is not held twice.
  bool insert_or_assign(const std::string& key, SharedOrder order);
  bool insert_or_assign(const std::string& key, Order order);
  // Stores every order of `orders` that has a key under that key.
  void merge(const SharedOrders& orders);
  void clear();

  // The rows of the orders table: as sorted_orders() orders them.
  const std::vector<const Order*>& newest_first() const;
  // True for a row of newest_first() that sits under its entry: a
  // protective order whose entry is listed too.
  bool under_entry(const Order* row) const;
  // realized_pnl() of those rows.
  const std::map<std::string, double>& realized() const;
  // The row of the order with this key among newest_first(), if listed.
  std::optional<size_t> row_of(const std::string& key) const;

 private:
  void changed() noexcept {
    by_time_.reset();
    newest_first_.reset();
    realized_.reset();
  }
  // Every order newest first by time, equal times in key order.
  const std::vector<const Order*>& by_time() const;

  Map orders_;
  mutable std::optional<std::vector<const Order*>> by_time_;
  mutable std::optional<std::vector<const Order*>> newest_first_;
  mutable std::vector<const Order*> under_entry_;  // sorted by address
  mutable std::optional<std::map<std::string, double>> realized_;
};

// The orders table's rows: every session order, newest first by its time
// text (bytewise), orders with neither time last; equal times keep key order.
// A protective order whose entry is listed sits right under that entry
// instead (its children newest first among themselves), wherever its own
// time would put it, so a group reads together.
std::vector<Order> sorted_orders(const std::map<std::string, Order>& session_orders);
std::vector<Order> sorted_orders(const SessionOrders& session_orders);

// The protective orders of `entry` among `orders` that still work (their
// status not final), in row order.
std::vector<const Order*> working_children(const SessionOrders& orders, const Order& entry);

// Realized P&L of the orders among `rows` that closed something, keyed by
// order key: their fills matched first in, first out per account and symbol
// in time order (oldest first), whatever the position effect, the rule the
// journal export and the "today" pop-up follow too (fifo_pnl.h). An order
// that only opened lots has no entry.
std::map<std::string, double> realized_pnl(const std::vector<Order>& rows);
std::map<std::string, double> realized_pnl(const std::vector<const Order*>& rows);

}  // namespace talvex
