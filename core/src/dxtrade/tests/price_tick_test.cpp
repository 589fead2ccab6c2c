// Limit prices on the instrument's price grid.

#include "price_tick.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "text.h"

namespace talvex::dxtrade {
namespace {

TEST(PriceTick, IncrementElsePrecision) {
  struct Case {
    std::optional<double> increment;
    std::optional<int32_t> precision;
    std::optional<PriceTick> tick;
  };
  const Case cases[] = {
      {0.01, 4, PriceTick{0.01, 2}},
      {0.05, std::nullopt, PriceTick{0.05, 2}},
      {0.25, 2, PriceTick{0.25, 2}},
      {5.0, 0, PriceTick{5.0, 0}},
      {0.0001, std::nullopt, PriceTick{0.0001, 4}},
      // No usable increment: the precision's grid.
      {std::nullopt, 3, PriceTick{0.001, 3}},
      {0.0, 2, PriceTick{0.01, 2}},
      {-0.01, 0, PriceTick{1.0, 0}},
      {std::numeric_limits<double>::quiet_NaN(), 1, PriceTick{0.1, 1}},
      // Neither.
      {std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, -1, std::nullopt},
      {std::nullopt, 40, std::nullopt},
  };
  for (const Case& c : cases) {
    Instrument instrument;
    instrument.priceIncrement = c.increment;
    instrument.precision = c.precision;
    EXPECT_EQ(price_tick(instrument), c.tick)
        << c.increment.value_or(-99) << " / " << c.precision.value_or(-99);
  }
}

// The text the JSON body carries is what counts: the shortest decimal form.
TEST(PriceTick, LimitGoesOnTheGridNeverWorseThanAsked) {
  struct Case {
    double price;
    Side side;
    std::optional<PriceTick> tick;
    const char* sent;
  };
  const PriceTick cent{0.01, 2};
  const PriceTick nickel{0.05, 2};
  const Case cases[] = {
      // A quote plus an offset: only the binary noise goes, either side.
      {412.1 + 0.05, Side::Buy, cent, "412.15"},
      {412.1 + 0.05, Side::Sell, cent, "412.15"},
      {0.1 + 0.2, Side::Buy, cent, "0.3"},
      {412.1 + 0.05, Side::Buy, std::nullopt, "412.15"},
      {0.1 + 0.2, Side::Sell, std::nullopt, "0.3"},
      // Off the grid: a buy pays no more, a sell takes no less.
      {412.13, Side::Buy, nickel, "412.1"},
      {412.13, Side::Sell, nickel, "412.15"},
      {412.1499, Side::Buy, cent, "412.14"},
      {412.1500000001, Side::Sell, cent, "412.15"},
      {-0.004, Side::Sell, cent, "0.0"},
      {-1.013, Side::Buy, cent, "-1.02"},
      {-1.013, Side::Sell, cent, "-1.01"},
      {99.9, Side::Sell, PriceTick{0.25, 2}, "100.0"},
      {181.0, Side::Buy, PriceTick{5.0, 0}, "180.0"},
      // Already on it.
      {189.5, Side::Buy, cent, "189.5"},
      {0.0, Side::Sell, cent, "0.0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compact_json(Json(limit_on_tick(c.price, c.side, c.tick))), c.sent)
        << c.price << (c.side == Side::Buy ? " buy" : " sell");
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(std::isnan(limit_on_tick(nan, Side::Buy, cent)));
  EXPECT_EQ(limit_on_tick(std::numeric_limits<double>::infinity(), Side::Sell, cent),
            std::numeric_limits<double>::infinity());
}

}  // namespace
}  // namespace talvex::dxtrade
