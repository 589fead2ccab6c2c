#include "session/session_orders.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "journal/fifo_pnl.h"
#include "talvex/trading.h"

namespace talvex {
namespace {

// The session's adapter to the first in, first out matching: the order's
// fill so far, whatever its status, as the journal records it.
std::optional<Fill> session_fill(const Order& order) {
  return fill_of(order.account ? std::string_view(*order.account) : std::string_view(),
                 order.instrument ? std::optional<std::string_view>(*order.instrument) : std::nullopt,
                 side_or_sign(order.side.typed(), order.quantity), order.filledQuantity, order.averagePrice);
}

// Matches the fills of `oldest_first` and records the P&L of each order
// that closed something under its key.
std::map<std::string, double> realized_in_time_order(const std::vector<const Order*>& oldest_first) {
  FifoBooks books;
  std::map<std::string, double> realized;
  for (const Order* order : oldest_first) {
    const auto fill = session_fill(*order);
    if (!fill) continue;
    const auto pnl = books.add(*fill);
    if (!pnl) continue;
    // The fill still took its part in the matching; only its figure has no
    // row to go to.
    const auto key = order_key(*order);
    if (key && !key->empty()) realized.insert_or_assign(*key, *pnl);
  }
  return realized;
}

// `by_time` regrouped: each protective order whose entry is among the rows
// moved right under it. `children` gets the moved orders, sorted by address.
// Most sessions have no protective orders: their rows come back as they are.
std::vector<const Order*> entries_with_children(const std::vector<const Order*>& by_time,
                                                std::vector<const Order*>& children) {
  children.clear();
  if (std::ranges::none_of(by_time, [](const Order* order) { return order->links.has_value(); }))
    return by_time;
  std::unordered_map<std::string_view, const Order*> entries;
  for (const Order* order : by_time) {
    if (order->orderId && !parent_order_id(*order)) entries.emplace(*order->orderId, order);
  }
  std::unordered_map<const Order*, std::vector<const Order*>> children_of;
  for (const Order* order : by_time) {
    const auto parent = order->links ? parent_order_id(*order) : std::nullopt;
    if (!parent) continue;
    const auto entry = entries.find(*parent);
    if (entry == entries.end()) continue;
    children_of[entry->second].push_back(order);
    children.push_back(order);
  }
  if (children.empty()) return by_time;
  std::ranges::sort(children);
  std::vector<const Order*> rows;
  rows.reserve(by_time.size());
  for (const Order* order : by_time) {
    if (std::ranges::binary_search(children, order)) continue;
    rows.push_back(order);
    if (const auto found = children_of.find(order); found != children_of.end()) {
      rows.insert(rows.end(), found->second.begin(), found->second.end());
    }
  }
  return rows;
}

}  // namespace

bool SessionOrders::insert_or_assign(const std::string& key, SharedOrder order) {
  if (!order) return false;
  auto [it, inserted] = orders_.try_emplace(key, order);
  if (!inserted) {
    if (it->second == order) return false;
    if (*it->second == *order) {
      // Nothing changed, but the new copy is the one the broker's list
      // holds: keeping it keeps one copy in memory, not two. The rows point
      // at the old copy, so only they are rebuilt; the P&L stays.
      it->second = std::move(order);
      by_time_.reset();
      newest_first_.reset();
      return false;
    }
    it->second = std::move(order);
  }
  changed();
  return true;
}

bool SessionOrders::insert_or_assign(const std::string& key, Order order) {
  return insert_or_assign(key, std::make_shared<const Order>(std::move(order)));
}

void SessionOrders::merge(const SharedOrders& orders) {
  for (auto it = orders.begin(); it != orders.end(); ++it) {
    const auto key = order_key(*it);
    if (!key || key->empty()) continue;
    insert_or_assign(*key, it.shared());
  }
}

void SessionOrders::clear() {
  orders_.clear();
  changed();
}

const std::vector<const Order*>& SessionOrders::by_time() const {
  if (!by_time_) {
    std::vector<const Order*> rows;
    rows.reserve(orders_.size());
    for (const auto& [key, order] : orders_) rows.push_back(order.get());
    std::ranges::stable_sort(rows, std::ranges::greater{},
                             [](const Order* order) { return order_time_key(*order); });
    by_time_ = std::move(rows);
  }
  return *by_time_;
}

const std::vector<const Order*>& SessionOrders::newest_first() const {
  if (!newest_first_) {
    newest_first_ = entries_with_children(by_time(), under_entry_);
  }
  return *newest_first_;
}

bool SessionOrders::under_entry(const Order* row) const {
  newest_first();
  return std::ranges::binary_search(under_entry_, row);
}

const std::map<std::string, double>& SessionOrders::realized() const {
  if (!realized_) {
    // The rows are newest first with equal times in key order; reversed,
    // with each run of equal times turned back, they are oldest first as a
    // stable sort would have them, without sorting again.
    const auto& rows = by_time();
    std::vector<const Order*> oldest_first(rows.rbegin(), rows.rend());
    for (auto run = oldest_first.begin(); run != oldest_first.end();) {
      const auto time = order_time_key(**run);
      const auto end = std::find_if(run, oldest_first.end(),
                                    [time](const Order* order) { return order_time_key(*order) != time; });
      std::reverse(run, end);
      run = end;
    }
    realized_ = realized_in_time_order(oldest_first);
  }
  return *realized_;
}

std::optional<size_t> SessionOrders::row_of(const std::string& key) const {
  const auto found = orders_.find(key);
  if (found == orders_.end()) return std::nullopt;
  const auto& rows = newest_first();
  const auto row = std::ranges::find(rows, found->second.get());
  if (row == rows.end()) return std::nullopt;
  return static_cast<size_t>(row - rows.begin());
}

std::vector<Order> sorted_orders(const std::map<std::string, Order>& session_orders) {
  std::vector<const Order*> by_time;
  by_time.reserve(session_orders.size());
  for (const auto& [key, order] : session_orders) by_time.push_back(&order);
  std::ranges::stable_sort(by_time, std::ranges::greater{},
                           [](const Order* order) { return order_time_key(*order); });
  std::vector<const Order*> children;
  std::vector<Order> rows;
  rows.reserve(session_orders.size());
  for (const Order* order : entries_with_children(by_time, children)) rows.push_back(*order);
  return rows;
}

std::vector<Order> sorted_orders(const SessionOrders& session_orders) {
  std::vector<Order> rows;
  rows.reserve(session_orders.size());
  for (const Order* order : session_orders.newest_first()) rows.push_back(*order);
  return rows;
}

std::vector<const Order*> working_children(const SessionOrders& orders, const Order& entry) {
  std::vector<const Order*> children;
  if (!entry.orderId) return children;
  for (const Order* order : orders.newest_first()) {
    if (!is_final(*order) && parent_order_id(*order) == entry.orderId) children.push_back(order);
  }
  return children;
}

std::map<std::string, double> realized_pnl(const std::vector<Order>& rows) {
  std::vector<const Order*> pointers;
  pointers.reserve(rows.size());
  for (const Order& order : rows) pointers.push_back(&order);
  return realized_pnl(pointers);
}

std::map<std::string, double> realized_pnl(const std::vector<const Order*>& rows) {
  auto oldest_first = rows;
  std::ranges::stable_sort(oldest_first, std::ranges::less{},
                           [](const Order* order) { return order_time_key(*order); });
  return realized_in_time_order(oldest_first);
}

}  // namespace talvex
