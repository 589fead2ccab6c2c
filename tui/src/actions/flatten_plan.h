#pragma once
// What a flatten or a cancel all sends, worked out from what the terminal
// shows when the trader confirms it: the working orders to cancel, then for
// a flatten one closing order per open position.

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "session/flatten_state.h"
#include "talvex/config.h"
#include "talvex/trading.h"
#include "talvex/types.h"

namespace talvex {

// How far past the quote a closing limit order is priced, in cents: it
// trades at once where a market order may not be sent. The adapters put the
// price on the instrument's own grid.
inline constexpr double kFlattenTick = 0.01;
inline constexpr int kFlattenTicksThrough = 5;

struct FlattenCancel {
  std::string key;                  // what cancel_order takes
  size_t children_going_along = 0;  // protective orders the broker cancels with it
};

struct FlattenPlan {
  // Protective orders before their entry, so that no cancel finds its order
  // already gone with its entry.
  std::vector<FlattenCancel> cancels;
  // Working orders this connection may not cancel (on IBKR another API
  // client's): left working.
  size_t left_to_other_clients = 0;
  std::vector<OrderRequest> closes;
  // Positions whose closing limit order has no quote side to be priced at.
  std::vector<std::string> unpriced;

  size_t orders() const;
  size_t positions() const { return closes.size() + unpriced.size(); }
};

struct FlattenScene {
  FlattenKind kind = FlattenKind::Flatten;
  BrokerType broker = BrokerType::DxTrade;
  std::span<const Order* const> orders;
  std::span<const Position> positions;
  const std::unordered_map<std::string, PriceQuote>* quotes = nullptr;
  std::function<bool(const Order&)> may_cancel;
  // Market orders in New York's regular session; marketable limits (with
  // outside-regular-hours set) otherwise.
  bool regular_hours = true;
};

// On IBKR a protective order whose entry is cancelled goes with it (TWS
// cancels the group); DXtrade cancels each order by itself.
FlattenPlan plan_flatten(const FlattenScene& scene);

}  // namespace talvex
