/*
 * Checks how price samples become a row of glyphs and how a terminal name selects the glyph set.
 * The drawing cases run through both sets from one table, so column timing and scaling are tested
 * together with each set's rounding.
 */
#include "screen/trend_glyphs.h"

#include <gtest/gtest.h>

namespace talvex {
namespace {

using namespace std::chrono_literals;
using Clock = TrendHistory::Clock;

TEST(TrendGlyphs, ColumnsShowTheLastPriceOfTheirShareOfTheMinute) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, double>> samples;  // (seconds, last)
    size_t width;
    const char* eighths;
    const char* shades;
  };
  // In "rising" the second column ends at 20 s and shows 11, a third of the way from 10 to 13: 7/3
  // rounds to index 2 (▃), 3/3 gives index 1 (▒).
  const Case cases[] = {
      // Columns end at 10 s, 20 s, … 60 s; the prices 10 to 13 span the levels.
      {"rising", {{0, 10}, {20, 11}, {40, 12}, {60, 13}}, 6, "▁▃▃▆▆█", "░▒▒▓▓█"},
      {"falling", {{0, 13}, {30, 10}, {60, 11.5}}, 3, "█▁▅", "█░▓"},
      // Nothing known before the first sample of the window.
      {"a late start", {{50, 5}, {60, 6}}, 6, "    ▁█", "    ░█"},
      {"flat", {{0, 7}, {60, 7}}, 3, "▁▁▁", "░░░"},
      {"no samples", {}, 4, "    ", "    "},
  };
  // Non-empty cases end at 60 s, which puts the window's start exactly here.
  const Clock::time_point start{1h};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<TrendHistory::Sample> samples;
    for (auto [seconds, last] : c.samples) samples.push_back({start + std::chrono::seconds(seconds), last});
    EXPECT_EQ(trend_text(samples, c.width, GlyphSet::Eighths), c.eighths);
    EXPECT_EQ(trend_text(samples, c.width, GlyphSet::Shades), c.shades);
  }
}

TEST(TrendGlyphs, TheLinuxConsoleGetsTheShades) {
  EXPECT_EQ(glyph_set_for_term("linux"), GlyphSet::Shades);
  EXPECT_EQ(glyph_set_for_term("linux-16color"), GlyphSet::Shades);
  // "linuxish" proves that a bare prefix without the hyphen does not match.
  for (const char* term : {"xterm-256color", "screen", "tmux-256color", "linuxish", ""}) {
    EXPECT_EQ(glyph_set_for_term(term), GlyphSet::Eighths) << term;
  }
  EXPECT_EQ(glyph_set_for_term(nullptr), GlyphSet::Eighths);
}

}  // namespace
}  // namespace talvex
