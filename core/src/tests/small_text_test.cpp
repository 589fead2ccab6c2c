/*
 * Checks SmallText against std::optional<std::string>, which serves as the model for presence,
 * equality, ordering and fallback values. The sample texts are paired with one another, so that
 * comparisons and assignments cross between absent, short and long values.
 */
#include "talvex/small_text.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace talvex {
namespace {

// Absent, empty, in place up to the limit, and on the heap past it.
std::vector<std::optional<std::string>> texts() {
  return {std::nullopt,
          "",
          "7",
          std::string(SmallText::kInline, 'a'),
          std::string(SmallText::kInline + 1, 'b'),
          "2023-11-14T22:13:20Z",
          std::string(300, 'c')};
}

TEST(SmallTextTest, ReadsAsTheOptionalTextItStandsFor) {
  for (const auto& text : texts()) {
    const SmallText small = text;
    EXPECT_EQ(small.has_value(), text.has_value());
    EXPECT_EQ(small.optional(), text);
    EXPECT_EQ(small, text);
    if (text) {
      EXPECT_EQ(*small, *text);
    }
    EXPECT_EQ(small.value_or("?"), text.value_or("?"));
    for (const auto& other : texts()) {
      // The pairs include absent against empty; std::optional puts absence before any value, and
      // SmallText has to sort the same way.
      EXPECT_EQ(small == SmallText(other), text == other);
      EXPECT_EQ(small < SmallText(other), text < other);
    }
  }
  EXPECT_NE(SmallText(""), SmallText());  // empty is a value, not absence
}

TEST(SmallTextTest, CopiesMovesAndAssignmentsKeepEachTextWhole) {
  for (const auto& from : texts()) {
    for (const auto& to : texts()) {
      SmallText source = from;
      SmallText target = to;
      target = source;
      EXPECT_EQ(target, from);
      EXPECT_EQ(source, from);
      SmallText moved = std::move(target);
      EXPECT_EQ(moved, from);
      // A moved-from object must still accept a new value, and here it is then overwritten by a
      // move.
      target = to;
      target = std::move(moved);
      EXPECT_EQ(target, from);
      target = target;  // NOLINT: assigning itself leaves the text
      EXPECT_EQ(target, from);
      // The copy is made before the reset, so storage shared by mistake would show up as a changed
      // copy.
      SmallText copy(target);
      target.reset();
      EXPECT_EQ(target, std::nullopt);
      EXPECT_EQ(copy, from);
    }
  }
}

}  // namespace
}  // namespace talvex
