#pragma once
// The TWS identity of every order a session has seen. The terminal names an
// order by its key, the permanent id TWS gives it (the order id for an order
// that has none yet); TWS cancels by the order id that the placing client
// gave it, and only for that client. Order ids repeat across API clients
// and after TWS's id sequence is reset, so a key is looked up here and is
// never sent as an order id itself: a cancel names the row's order or
// nothing.
//
// Thread safety: every member may be called from any thread.

#include <cstdint>
#include <map>
#include <mutex>
#include <string_view>
#include <utility>

#include "talvex/error.h"
#include "tws/messages.h"

namespace talvex::ibkr {

class KnownOrders {
 public:
  // Remembers the ids of the order a message concerns, and whether it
  // still works.
  void remember(const tws::OpenOrder& open_order);
  void remember(const tws::OrderStatus& status);

  // The TWS order id that cancels the order with this key, for a
  // connection with `own_client_id`. Refused when the order was entered in
  // TWS itself, was placed by another API client, was never seen, or
  // shares its order id with another working order of this client; a key
  // that is no number is a ConfigError "Invalid order ID: {key}".
  Result<int> cancel_target(std::string_view key, int own_client_id) const;

 private:
  struct Entry {
    int order_id = 0;
    int client_id = 0;
    bool working = true;
  };
  // Order id, client id.
  using Ids = std::pair<int, int>;

  void remember(int64_t perm_id, Ids ids, std::string_view status);
  // The entry a key names, or why there is none.
  Result<const Entry*> find(int64_t key, std::string_view text) const;

  mutable std::mutex mutex_;
  std::map<int64_t, Entry> by_perm_id_;
  // Orders seen before TWS gave them a permanent id.
  std::map<Ids, Entry> without_perm_id_;
};

}  // namespace talvex::ibkr
