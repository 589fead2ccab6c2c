/*
 * Checks that PooledText reads like an optional string, and that equal texts made in different
 * threads point to a single stored string.
 */
#include "talvex/pooled_text.h"

#include <array>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace talvex {
namespace {

TEST(PooledTextTest, ReadsAsTheOptionalTextItStandsFor) {
  const PooledText absent;
  const PooledText empty = "";
  const PooledText working = std::string("WORKING");
  EXPECT_FALSE(absent);
  EXPECT_EQ(absent, std::nullopt);
  EXPECT_EQ(absent.value_or("?"), "?");
  EXPECT_TRUE(empty.has_value());  // empty is a value, not absence
  EXPECT_NE(empty, absent);
  EXPECT_EQ(*working, "WORKING");
  EXPECT_EQ(working->size(), 7u);
  EXPECT_EQ(working, std::optional<std::string>("WORKING"));
  const std::optional<std::string>& as_optional = working;
  EXPECT_EQ(as_optional, "WORKING");
  EXPECT_LT(PooledText("BUY"), PooledText("SELL"));
  // Absence sorts before every present text, the empty one included, as with std::optional.
  EXPECT_LT(absent, empty);

  PooledText changed = working;
  // Assigning changes only this handle; the text that working shares must stay as it was.
  changed = "FILLED";
  EXPECT_EQ(working, "WORKING");
  EXPECT_EQ(changed, "FILLED");
  changed.reset();
  EXPECT_EQ(changed, absent);
}

TEST(PooledTextTest, EqualTextsShareOneCopyAcrossThreads) {
  std::array<const std::string*, 4> seen{};
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] {
      // The text is put together at run time, so a shared address cannot come from merged
      // literals. Each thread writes only its own slot, which is read after the joins.
      for (int round = 0; round < 1000; ++round) seen[i] = &*PooledText(std::string("AAPL-") + "pooled");
    });
  }
  for (auto& thread : threads) thread.join();
  for (const std::string* text : seen) EXPECT_EQ(text, seen[0]);
  EXPECT_EQ(*seen[0], "AAPL-pooled");
  EXPECT_NE(&*PooledText("MSFT-pooled"), seen[0]);
}

}  // namespace
}  // namespace talvex
