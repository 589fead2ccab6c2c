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
  // Optional protection, digits and "." only: the stop-loss and take-profit
  // prices, and the money the trader will lose at the stop (which then sets
  // the quantity).
  std::string stop;
  std::string target;
  std::string risk;
  std::string message;  // result or validation text shown in the form
  Side side = Side::Buy;
  OrderType order_type = OrderType::Limit;  // Limit or Market
  TimeInForce tif = TimeInForce::Day;       // Day or Gtc
  // 0 symbol, 1 quantity, 2 price, 3 stop, 4 target, 5 risk, 6 side,
  // 7 order type, 8 time in force.
  int focus = 0;
  // Which opening of the form this is: a broker's answer is shown in the
  // form that sent the order, never in one opened after it.
  uint64_t opening = 0;

  friend bool operator==(const OrderEntry&, const OrderEntry&) = default;
};

}  // namespace talvex
