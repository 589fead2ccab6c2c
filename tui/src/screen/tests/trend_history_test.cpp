#include "screen/trend_history.h"

#include <gtest/gtest.h>

namespace talvex {
namespace {

using namespace std::chrono_literals;
using Sample = TrendHistory::Sample;

const TrendHistory::Clock::time_point t0{1h};

TEST(TrendHistory, OneSampleASecondTheNewestPriceWins) {
  TrendHistory history;
  history.add(t0, 10);
  history.add(t0 + 400ms, 11);
  history.add(t0 + 900ms, 12);
  EXPECT_EQ(history.recent(), (std::vector<Sample>{{t0, 12}}));
  history.add(t0 + 1s, 13);
  // A time before the newest (a clock that stepped back) counts as the newest.
  history.add(t0 + 500ms, 14);
  EXPECT_EQ(history.recent(), (std::vector<Sample>{{t0, 12}, {t0 + 1s, 14}}));
}

TEST(TrendHistory, KeepsTheMinuteBeforeTheNewestSample) {
  TrendHistory history;
  for (int second = 0; second <= 300; ++second) history.add(t0 + std::chrono::seconds(second), second);
  const auto recent = history.recent();
  ASSERT_EQ(recent.size(), 61u);
  EXPECT_EQ(recent.front(), (Sample{t0 + 240s, 240}));
  EXPECT_EQ(recent.back(), (Sample{t0 + 300s, 300}));

  // After a quiet spell only the new price is within the window.
  history.add(t0 + 500s, 1);
  EXPECT_EQ(history.recent(), (std::vector<Sample>{{t0 + 500s, 1}}));
}

}  // namespace
}  // namespace talvex
