/*
 * Checks that OptionalNumber behaves like std::optional<double> while taking only the eight bytes
 * of a double. Absence thus has to be told apart from real values, NaN above all, and both tests
 * press on that boundary.
 */
#include "talvex/optional_number.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace talvex {
namespace {

TEST(OptionalNumberTest, ReadsAndComparesAsAnOptionalDouble) {
  static_assert(sizeof(OptionalNumber) == 8);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::optional<double> cases[] = {std::nullopt,
                                         0.0,
                                         -0.0,
                                         1.5,
                                         -189.25,
                                         inf,
                                         -inf,
                                         nan,
                                         std::numeric_limits<double>::denorm_min(),
                                         std::numeric_limits<double>::max()};
  for (const auto& a : cases) {
    const OptionalNumber number = a;
    EXPECT_EQ(number.has_value(), a.has_value());
    EXPECT_EQ(number.optional().has_value(), a.has_value());
    if (a) {
      EXPECT_EQ(std::isnan(*number), std::isnan(*a));
      // Minus zero equals zero under ==, so the sign bit is compared to show that it survives. NaN
      // is left out of this check.
      if (!std::isnan(*a)) {
        EXPECT_EQ(std::signbit(*number), std::signbit(*a));
      }
    }
    // Each of the 100 pairs must compare as the plain optionals do: two absent values are equal, a
    // present NaN is not equal even to itself, and 0.0 equals -0.0.
    for (const auto& b : cases)
      EXPECT_EQ(number == OptionalNumber(b), a == b) << number << " vs " << OptionalNumber(b);
  }
}

TEST(OptionalNumberTest, OnlyAbsenceReadsAsAbsent) {
  // A NaN with any payload, signalling or not, stays a present NaN.
  for (uint64_t bits : {0x7ff0'0000'0000'0a5eULL, 0x7ff0'0000'0000'0001ULL, 0xfff8'0000'0000'0000ULL,
                        0x7fff'ffff'ffff'ffffULL}) {
    // The bits are cast directly because arithmetic could quieten a signalling NaN or alter its
    // payload.
    const OptionalNumber number = std::bit_cast<double>(bits);
    EXPECT_TRUE(number.has_value()) << std::hex << bits;
    EXPECT_TRUE(std::isnan(*number));
  }
  OptionalNumber number = 10.0;
  EXPECT_EQ(number, 10.0);
  EXPECT_EQ(number.value_or(0), 10.0);
  number.reset();
  EXPECT_EQ(number, std::nullopt);
  EXPECT_EQ(number.value_or(-1), -1.0);
  EXPECT_NE(number, 0.0);
  const std::optional<double> converted = number;
  EXPECT_EQ(converted, std::nullopt);
}

}  // namespace
}  // namespace talvex
