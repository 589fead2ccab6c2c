#include "price_tick.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

namespace talvex::dxtrade {
namespace {

// Finer grids than this do not occur; a coarser "precision" is no grid.
constexpr int kMaxDecimals = 12;
// How far from a tick a price may sit and still count as on it, in ticks.
constexpr double kOnTick = 1e-6;

std::optional<int> decimals_of(double increment) {
  double scale = 1;
  for (int decimals = 0; decimals <= kMaxDecimals; ++decimals, scale *= 10) {
    const double scaled = increment * scale;
    if (std::fabs(scaled - std::round(scaled)) < kOnTick * scaled) return decimals;
  }
  return std::nullopt;
}

// The decimal text of `value` read back: the double nearest that decimal.
double reread(const std::string& text, double fallback) {
  double value = fallback;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

}  // namespace

std::optional<PriceTick> price_tick(const Instrument& instrument) {
  if (auto increment = instrument.priceIncrement; increment && *increment > 0 && std::isfinite(*increment)) {
    if (auto decimals = decimals_of(*increment)) return PriceTick{*increment, *decimals};
  }
  if (auto precision = instrument.precision; precision && *precision >= 0 && *precision <= kMaxDecimals) {
    return PriceTick{std::pow(10.0, -*precision), *precision};
  }
  return std::nullopt;
}

double limit_on_tick(double price, Side side, const std::optional<PriceTick>& tick) {
  if (!std::isfinite(price)) return price;
  if (!tick) return reread(fmt::format("{:.12g}", price), price);
  const double steps = price / tick->increment;
  const double on_grid = side == Side::Buy ? std::floor(steps + kOnTick) : std::ceil(steps - kOnTick);
  // Adding 0 turns the -0 that a sell's ceil gives just above -1 tick into 0.
  return reread(fmt::format("{:.{}f}", on_grid * tick->increment, tick->decimals), price) + 0.0;
}

}  // namespace talvex::dxtrade
