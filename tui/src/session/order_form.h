#pragma once
// The order-entry form's fields.

#include <cstdint>
#include <string>

#include "talvex/trading.h"

namespace talvex {

struct OrderEntry {
  std::string symbol;    // letters are stored upper-case
  std::string quantity;  // digits and "." only
  std::string price;     // digits and "." only
  std::string message;   // result or validation text shown in the form
  Side side = Side::Buy;
  OrderType order_type = OrderType::Limit;  // Limit or Market
  TimeInForce tif = TimeInForce::Day;       // Day or Gtc
  // 0 symbol, 1 quantity, 2 price, 3 side, 4 order type, 5 time in force.
  int focus = 0;
  // Which opening of the form this is: a broker's answer is shown in the
  // form that sent the order, never in one opened after it.
  uint64_t opening = 0;

  friend bool operator==(const OrderEntry&, const OrderEntry&) = default;
};

}  // namespace talvex
