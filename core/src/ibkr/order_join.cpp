/*
 * Pairs open orders with their statuses, whichever arrives first. Each add stores its message
 * before searching the other kind, so a status that comes too early is kept and picked up when its
 * open order arrives. There is no lock here: callers must not use one join from several threads at
 * once.
 */
#include "order_join.h"

#include <fmt/format.h>

#include "ibkr_types.h"

namespace talvex::ibkr {

template <class Message>
void OrderJoin::Latest<Message>::keep(const Message& message) {
  if (message.perm_id != 0) by_perm_id[message.perm_id] = message;
  by_ids[Ids{message.order_id, message.client_id}] = message;
}

template <class Message>
const Message* OrderJoin::Latest<Message>::find(int64_t perm_id, Ids ids) const {
  if (perm_id != 0) {
    // A miss falls through to the ids, because the stored message may date from before the
    // permanent id was given.
    if (auto found = by_perm_id.find(perm_id); found != by_perm_id.end()) return &found->second;
  }
  auto found = by_ids.find(ids);
  if (found == by_ids.end()) return nullptr;
  // The same ids under another permanent id: another client's order, or
  // one of the day's earlier orders before the sequence started again.
  const int64_t other = found->second.perm_id;
  if (perm_id != 0 && other != 0 && other != perm_id) return nullptr;
  return &found->second;
}

Order OrderJoin::order_of(const tws::OpenOrder& open_order, const tws::OrderStatus* status) const {
  std::optional<std::string> parent_key;
  if (open_order.parent_id != 0) {
    // Only the parent's order id is known, hence permanent id 0, which searches by ids alone. If
    // the parent has no permanent id yet, the link falls back to its order id.
    const auto* parent = open_orders_.find(0, Ids{open_order.parent_id, open_order.client_id});
    if (parent && parent->perm_id != 0) parent_key = fmt::format("{}", parent->perm_id);
  }
  return order_from_ibkr(open_order, status, parent_key);
}

std::optional<Order> OrderJoin::add(const tws::OrderStatus& status) {
  statuses_.keep(status);
  const auto* open_order = open_orders_.find(status.perm_id, Ids{status.order_id, status.client_id});
  if (!open_order) return std::nullopt;
  return order_of(*open_order, &status);
}

Order OrderJoin::add(const tws::OpenOrder& open_order) {
  open_orders_.keep(open_order);
  return order_of(open_order,
                  statuses_.find(open_order.perm_id, Ids{open_order.order_id, open_order.client_id}));
}

}  // namespace talvex::ibkr
