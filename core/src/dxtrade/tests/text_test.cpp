// Text helpers: character-wise cutting, query encoding, lossy UTF-8.

#include <gtest/gtest.h>

#include "text.h"

namespace talvex::dxtrade {
namespace {

TEST(Text, FirstCharsCountsCharactersNotBytes) {
  EXPECT_EQ(first_chars("abcdef", 3), "abc");
  EXPECT_EQ(first_chars("ab", 3), "ab");
  // A two-byte and a three-byte character count as one each, so a count of 2 keeps five bytes and
  // drops the "x".
  EXPECT_EQ(first_chars("\xC3\xA9\xE2\x82\xAC"
                        "x",
                        2),
            "\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(first_chars("abc", 0), "");
}

TEST(Text, QueryValuesAreFormEncoded) {
  EXPECT_EQ(encode_query_value("AB-12_x.y*"), "AB-12_x.y*");
  EXPECT_EQ(encode_query_value("a b&c=d/e+f"), "a+b%26c%3Dd%2Fe%2Bf");
  EXPECT_EQ(encode_query_value("\xC3\xA9"), "%C3%A9");
}

TEST(Text, Utf8LossyReplacesOnlyBrokenSequences) {
  EXPECT_EQ(utf8_lossy("plain \xC3\xA9"), "plain \xC3\xA9");
  // The literal is split because "b" is a hex digit and would be read as part of the \xFF escape.
  EXPECT_EQ(utf8_lossy("a\xFF"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(utf8_lossy("\xC0\xAF"), "\xEF\xBF\xBD");        // overlong "/"
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80z"), "\xEF\xBF\xBDz");  // surrogate
  // The lead byte announces three bytes but only two are left; both become a single mark.
  EXPECT_EQ(utf8_lossy("cut \xE2\x82"), "cut \xEF\xBF\xBD");
}

}  // namespace
}  // namespace talvex::dxtrade
