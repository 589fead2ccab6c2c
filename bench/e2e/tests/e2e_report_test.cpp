/*
 * Checks the report figures from samples to printed text: percentile ranks first, then the target
 * verdicts and floor ratio, then both output formats. Each test builds its metrics by hand, so no
 * harness run is needed and the tests share no state.
 */
#include "e2e_report.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace talvex::bench {
namespace {

TEST(E2eReport, PercentilesAreNearestRank) {
  std::vector<double> hundred;
  // Values equal their rank once sorted, so the expected p50 is simply ceil(0.50 * 100) = 50.
  for (int i = 100; i >= 1; --i) hundred.push_back(i);  // unsorted on purpose
  const Stats stats = stats_of(hundred);
  EXPECT_EQ(stats.count, 100u);
  EXPECT_EQ(stats.p50, 50);
  EXPECT_EQ(stats.p99, 99);
  EXPECT_EQ(stats.max, 100);

  // With one sample both ranks come out as 1, so every percentile is that sample.
  const Stats one = stats_of({7});
  EXPECT_EQ(one.p50, 7);
  EXPECT_EQ(one.p99, 7);
  EXPECT_EQ(stats_of({}).count, 0u);
}

TEST(E2eReport, TargetsHoldOnlyWhenEveryBoundHolds) {
  const Stats fast{.count = 10, .p50 = 1, .p99 = 9, .max = 20};
  const Stats slow_tail{.count = 10, .p50 = 1, .p99 = 11, .max = 20};
  // The expected verdict has three states: nullopt (no target) compares unequal to false (target
  // missed).
  struct Case {
    Metric metric;
    std::optional<bool> met;
  };
  const Case cases[] = {
      {{.stats = fast, .target = 2, .target_p99 = 10}, true},
      {{.stats = slow_tail, .target = 2, .target_p99 = 10}, false},
      {{.stats = fast, .target = 0.5}, false},
      {{.stats = Stats{}, .target = 2}, false},  // nothing measured is no pass
      {{.value = 0.4, .target = 0.5}, true},
      {{.value = 0.6, .target = 0.5}, false},
      {{.value = 0.6}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(c.metric.met(), c.met);

  // 1 / 0.25 is exact in binary, which allows an exact comparison.
  const Metric with_floor{.stats = fast, .floor = 0.25};
  EXPECT_EQ(with_floor.ratio(), 4.0);
  EXPECT_EQ((Metric{.stats = fast}).ratio(), std::nullopt);
}

TEST(E2eReport, TableAndJsonCarryTheFigures) {
  Report report;
  report.add({.metric = "tick-to-screen",
              .unit = "ms",
              .stats = Stats{.count = 3, .p50 = 0.5, .p99 = 4, .max = 6},
              .floor = 0.1,
              .target = 2,
              .target_p99 = 10,
              .note = "3 of 9 quotes drawn"});
  // The only metric here that misses its target (0.7 against 0.5), so MISSED in the table must
  // come from this row. It also has no floor, which the JSON has to show as null.
  report.add({.metric = "CPU idle", .unit = "%", .value = 0.7, .target = 0.5});
  const std::string table = to_table(report);
  EXPECT_NE(table.find("tick-to-screen (ms)"), std::string::npos);
  EXPECT_NE(table.find("5.0x"), std::string::npos);
  EXPECT_NE(table.find("p50 ≤ 2, p99 ≤ 10"), std::string::npos);
  EXPECT_NE(table.find("MISSED"), std::string::npos);
  EXPECT_NE(table.find("3 of 9 quotes drawn"), std::string::npos);

  const auto json = nlohmann::json::parse(to_json(report));
  EXPECT_EQ(json["metrics"][0]["p99"], 4.0);
  EXPECT_EQ(json["metrics"][0]["ratio"], 5.0);
  EXPECT_EQ(json["metrics"][0]["met"], true);
  EXPECT_EQ(json["metrics"][1]["value"], 0.7);
  EXPECT_EQ(json["metrics"][1]["met"], false);
  EXPECT_TRUE(json["metrics"][1]["floor"].is_null());
}

}  // namespace
}  // namespace talvex::bench
