#pragma once
// The request the terminal hands to a broker, and typed views of an order
// record. Order records keep the broker's own words (the journal writes them
// as received, the screen shows them) beside what they mean.

#include <optional>
#include <string>
#include <string_view>

#include "talvex/error.h"
#include "talvex/types.h"
#include "talvex/vocabulary.h"

namespace talvex {

// The protective orders attached to an entry: a stop-loss, a take-profit
// or both. Prices are the trader's; each adapter puts them on the
// instrument's price grid, rounded away from the entry.
struct Protection {
  std::optional<double> stop{};    // the stop-loss trigger price
  std::optional<double> target{};  // the take-profit limit price

  friend bool operator==(const Protection&, const Protection&) = default;
};

// What the terminal asks a broker to send. The quantity's sign is ignored:
// the side gives the direction.
struct OrderRequest {
  std::string symbol;
  Side side = Side::Buy;
  double quantity = 0;
  OrderType type = OrderType::Limit;
  std::optional<double> price;  // the limit price
  TimeInForce tif = TimeInForce::Day;
  std::optional<PositionEffect> position_effect;
  std::optional<std::string> instrument_id;
  // Sent as one protected entry with the entry; none: a naked entry.
  std::optional<Protection> protection{};
  // Lets the order work outside regular trading hours (IBKR's outsideRth;
  // DXtrade has no such flag and ignores it).
  bool outside_regular_hours = false;

  friend bool operator==(const OrderRequest&, const OrderRequest&) = default;
};

// A limit DAY order, the kind every hotkey sends.
OrderRequest limit_day_order(std::string symbol, Side side, double quantity, double price);

// True when the order's status is final.
bool is_final(const Order& order);
// The first leg's position effect.
std::optional<PositionEffect> order_position_effect(const Order& order);

// The orderId of the entry a protective order belongs to: the linkedOrder
// of its first "PARENT" link. Absent for every other order.
std::optional<std::string> parent_order_id(const Order& order);

// An order's key: its orderChainId, else its orderId (absent when neither).
std::optional<std::string> order_key(const Order& order);

// The time text orders sort and display by: transactionTime, else
// issueTime, else empty.
std::string_view order_time_key(const Order& order);

}  // namespace talvex
