#pragma once
// Limit prices on an instrument's price grid. A price computed from a quote
// (412.1 + 0.05) carries binary noise (412.15000000000003) that the platform
// may reject or misread; every limit price leaves on the grid, written with
// no more decimals than the grid has.

#include <optional>

#include "talvex/types.h"
#include "talvex/vocabulary.h"

namespace talvex::dxtrade {

// One step of an instrument's price grid.
struct PriceTick {
  double increment = 0;  // positive, finite
  int decimals = 0;      // of the increment as written: 0.05 → 2, 5 → 0

  friend bool operator==(const PriceTick&, const PriceTick&) = default;
};

// The instrument's grid: its price increment, else 10^-precision; nothing
// when it gives neither as a usable number.
std::optional<PriceTick> price_tick(const Instrument& instrument);

// The limit price on the grid, never worse for the trader than the price
// asked: a buy rounds down to a tick, a sell up (a price within a millionth
// of a tick of one counts as on it). Without a grid only the binary noise
// goes (12 significant digits). A price that is not finite is unchanged.
double limit_on_tick(double price, Side side, const std::optional<PriceTick>& tick);

}  // namespace talvex::dxtrade
