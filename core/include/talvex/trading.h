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

  friend bool operator==(const OrderRequest&, const OrderRequest&) = default;
};

// A limit DAY order, the kind every hotkey sends.
OrderRequest limit_day_order(std::string symbol, Side side, double quantity, double price);

// True when the order's status is final.
bool is_final(const Order& order);
// The first leg's position effect.
std::optional<PositionEffect> order_position_effect(const Order& order);

// An order's key: its orderChainId, else its orderId (absent when neither).
std::optional<std::string> order_key(const Order& order);

// The time text orders sort and display by: transactionTime, else
// issueTime, else empty.
std::string_view order_time_key(const Order& order);

}  // namespace talvex
