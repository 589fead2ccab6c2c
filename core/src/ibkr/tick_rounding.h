#pragma once
// Limit prices on the contract's price grid: TWS rejects (error 110) a price
// that is not a multiple of the contract's minimum increment.

namespace talvex::ibkr {

// Which multiple of the tick a price goes to.
enum class TickRounding {
  Nearest,
  Down,  // the multiple at or below (a buy entry's stop)
  Up,    // the multiple at or above (a buy entry's target)
};

// The multiple of `tick` that `rounding` picks for `price`, written with no
// more decimals than `tick` has (so 0.01 × 18051 is 180.51, not
// 180.51000000000002). A price within a millionth of a tick of a multiple
// counts as on it. `price` unchanged when `tick` is not a positive finite
// number.
double round_to_tick(double price, double tick, TickRounding rounding = TickRounding::Nearest);

}  // namespace talvex::ibkr
