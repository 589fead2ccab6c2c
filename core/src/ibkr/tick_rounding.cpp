#include "tick_rounding.h"

#include <cmath>

namespace talvex::ibkr {

namespace {

// Increments finer than this many decimals do not occur on US stocks.
constexpr int kMaxDecimals = 8;
// How far from a multiple a price may sit and still count as on it, in ticks.
constexpr double kOnTick = 1e-6;

// The number of decimals `tick` is written with (0.01 → 2, 0.25 → 2, 5 → 0).
int decimals_of(double tick) {
  double scale = 1;
  for (int decimals = 0; decimals < kMaxDecimals; ++decimals, scale *= 10) {
    double scaled = tick * scale;
    if (std::fabs(scaled - std::round(scaled)) < 1e-9 * scaled) return decimals;
  }
  return kMaxDecimals;
}

}  // namespace

double round_to_tick(double price, double tick, TickRounding rounding) {
  if (!(tick > 0) || !std::isfinite(tick) || !std::isfinite(price)) return price;
  const double steps = price / tick;
  double multiple = std::round(steps);
  if (rounding == TickRounding::Down) multiple = std::floor(steps + kOnTick);
  if (rounding == TickRounding::Up) multiple = std::ceil(steps - kOnTick);
  double on_grid = multiple * tick;
  double scale = std::pow(10.0, decimals_of(tick));
  return std::round(on_grid * scale) / scale;
}

}  // namespace talvex::ibkr
