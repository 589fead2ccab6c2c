// Sizing an entry by its risk, and every refusal of a misplaced stop,
// target or risk, for buys and sells.

#include "actions/protection_sizing.h"

#include <gtest/gtest.h>

namespace talvex {
namespace {

// `expected` holds either a sized entry or a refusal text, so a single comparison covers both
// outcomes.
struct Case {
  const char* name;
  EntryPlan plan;
  std::expected<SizedEntry, std::string> expected;
};

// Fills EntryPlan by position, so these parameters must keep the order of its fields. What a row
// leaves out is absent from the plan, not zero.
EntryPlan plan(Side side, double entry, std::optional<double> quantity, std::optional<double> stop = {},
               std::optional<double> target = {}, std::optional<double> risk = {}) {
  return EntryPlan{side, entry, quantity, stop, target, risk};
}

SizedEntry sized(double quantity, std::optional<Protection> protection = std::nullopt,
                 std::optional<double> per_share = std::nullopt) {
  return SizedEntry{quantity, protection, per_share};
}

std::unexpected<std::string> refused(const char* text) {
  return std::unexpected(std::string(text));
}

// Risk rows: 251 / 2.00 = 125.5 is floored to 125 and the plan's own 7 is ignored; 100 / 0.25 =
// 400. In binary, 10.3 - 10.0 is slightly over 0.3, so 0.9 divided by it falls just short of 3 and
// would floor to 2 without the slack.
TEST(ProtectionSizingTest, SizesOrRefusesEachPlan) {
  const Side buy = Side::Buy;
  const Side sell = Side::Sell;
  // Sized entries are compared exactly, so the fraction row spells its distance as 10.3 - 10.0; a
  // literal 0.3 is a different double. The two rows past zero have prices on the correct side of
  // the entry, which leaves the check against zero to refuse them. In the last row 1.5 / 2.00 =
  // 0.75 comes to no whole share.
  const std::vector<Case> cases = {
      {"naked entry keeps its quantity", plan(buy, 50.0, 10.0), sized(10)},
      {"buy with both sides", plan(buy, 50.0, 10.0, 49.5, 51.0), sized(10, Protection{49.5, 51.0})},
      {"sell with both sides", plan(sell, 50.0, 10.0, 50.5, 49.0), sized(10, Protection{50.5, 49.0})},
      {"target alone", plan(sell, 50.0, 3.0, std::nullopt, 48.0), sized(3, Protection{std::nullopt, 48.0})},
      {"risk sizes a buy, floored", plan(buy, 100.0, 7.0, 98.0, std::nullopt, 251.0),
       sized(125, Protection{98.0, std::nullopt}, 2.0)},
      {"risk sizes a sell", plan(sell, 20.0, std::nullopt, 20.25, 19.0, 100.0),
       sized(400, Protection{20.25, 19.0}, 0.25)},
      {"a binary fraction still makes whole shares", plan(buy, 10.3, std::nullopt, 10.0, std::nullopt, 0.9),
       sized(3, Protection{10.0, std::nullopt}, 10.3 - 10.0)},
      {"risk without a stop", plan(buy, 50.0, 10.0, std::nullopt, 51.0, 100.0), refused("Risk needs a stop")},
      {"buy stop above the entry", plan(buy, 50.0, 10.0, 50.5),
       refused("Stop 50.50 must be below the entry 50.00 for a buy")},
      {"buy stop at the entry", plan(buy, 50.0, 10.0, 50.0),
       refused("Stop 50.00 must be below the entry 50.00 for a buy")},
      {"sell stop below the entry", plan(sell, 1.08345, 10.0, 1.0834),
       refused("Stop 1.0834 must be above the entry 1.08345 for a sell")},
      {"buy target below the entry", plan(buy, 50.0, 10.0, 49.0, 49.5),
       refused("Target 49.50 must be above the entry 50.00 for a buy")},
      {"sell target above the entry", plan(sell, 50.0, 10.0, std::nullopt, 50.0),
       refused("Target 50.00 must be below the entry 50.00 for a sell")},
      {"sell target past zero", plan(sell, 3.0, 1.0, std::nullopt, -2.0),
       refused("Target -2.00 must be above 0")},
      {"buy stop past zero", plan(buy, 0.5, 1.0, -0.5), refused("Stop -0.50 must be above 0")},
      {"risk below one share", plan(buy, 50.0, std::nullopt, 48.0, std::nullopt, 1.5),
       refused("Risk 1.50 is less than one share at 2.00/sh")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(size_entry(c.plan), c.expected) << c.name;
  }
}

TEST(ProtectionSizingTest, SizingTextNamesSharesRiskAndDistance) {
  // No quantity is given, so the 125 can only come from the risk: 250 / (100 - 98).
  const auto entry = size_entry(plan(Side::Buy, 100.0, std::nullopt, 98.0, std::nullopt, 250.0));
  ASSERT_TRUE(entry);
  EXPECT_EQ(sizing_text(*entry, 250.0), "= 125 sh, risk 250.00 at 2.00/sh");
}

}  // namespace
}  // namespace talvex
