#pragma once
// Limit prices on the contract's price grid: TWS rejects (error 110) a price
// that is not a multiple of the contract's minimum increment.

namespace talvex::ibkr {

// The multiple of `tick` nearest to `price`, written with no more decimals
// than `tick` has (so 0.01 × 18051 is 180.51, not 180.51000000000002).
// `price` unchanged when `tick` is not a positive finite number.
double round_to_tick(double price, double tick);

}  // namespace talvex::ibkr
