#pragma once
// Joining TWS's order statuses to their open orders. TWS names an order by
// its permanent id; a message without one (0) names it by order id and
// client id. Those ids repeat: other API clients number their orders the
// same way, and TWS's sequence starts again after a reset. So two messages
// are of one order when their permanent ids agree, or when their ids agree
// and at most one of them has a permanent id. A protective order names its
// entry by the entry's order id; the entry is the open order of that id
// placed by the same client.

#include <cstdint>
#include <map>
#include <optional>
#include <utility>

#include "talvex/types.h"
#include "tws/messages.h"

namespace talvex::ibkr {

class OrderJoin {
 public:
  // Keeps the status; the order it updates, when its open order is known.
  std::optional<Order> add(const tws::OrderStatus& status);
  // Keeps the open order; the order with the latest status known for it.
  Order add(const tws::OpenOrder& open_order);

 private:
  // Order id, client id.
  using Ids = std::pair<int, int>;
  template <class Message>
  struct Latest {
    std::map<int64_t, Message> by_perm_id;
    std::map<Ids, Message> by_ids;

    void keep(const Message& message);
    // The message of the order that `perm_id` and `ids` name, if any.
    const Message* find(int64_t perm_id, Ids ids) const;
  };

  // The order for an open order and its status, linked to its entry's key
  // when the entry's open order is known.
  Order order_of(const tws::OpenOrder& open_order, const tws::OrderStatus* status) const;

  Latest<tws::OpenOrder> open_orders_;
  Latest<tws::OrderStatus> statuses_;
};

}  // namespace talvex::ibkr
