/*
 * Feeds byte strings to the screen model and compares whole rows, blanks included. One test runs a
 * table of sequences, the other cuts a single string at each position to check that parsing
 * carries over between calls.
 */
#include "virtual_screen.h"

#include <gtest/gtest.h>

namespace talvex::pty {
namespace {

struct Case {
  const char* name;
  std::string bytes;
  std::vector<std::string> rows;  // the whole 4x6 screen afterwards
};

TEST(VirtualScreen, DrawsWhatTheSequencesSay) {
  // The first case, counted from 0: "ab" fills columns 2 and 3 of row 1, the move right puts "c"
  // in column 5, and four left from there puts "X" in column 1. Row 3 then gets "Z" in column 2
  // and ">" in column 0. Some literals are split after "\x1b" because a following 7 or 8 would be
  // read as part of the hex escape.
  const Case cases[] = {
      {"cursor addressing and relative moves",
       "\x1b[2;3Hab\x1b[1Cc\x1b[4DX\x1b[4dZ\x1b[1G>",
       {"      ", " Xab c", "      ", "> Z   "}},
      {"automatic margin wraps only when the next character comes",
       "abcdef\rX\x1b[2;1Hghijklm",
       {"Xbcdef", "ghijkl", "m     ", "      "}},
      {"line feed at the bottom scrolls", "1\r\n2\r\n3\r\n4\r\n5", {"2     ", "3     ", "4     ", "5     "}},
      {"erase to end of line, in line, characters",
       "abcdef\x1b[1;3H\x1b[K\x1b[2;1Hghijkl\x1b[2;2H\x1b[2X\x1b[3;1Hmnopqr\x1b[3;3H\x1b[1K",
       {"ab    ", "g  jkl", "   pqr", "      "}},
      {"insert and delete characters",
       "abcdef\x1b[1;2H\x1b[2P\x1b[2;1Habcdef\x1b[2;2H\x1b[2@",
       {"adef  ", "a  bcd", "      ", "      "}},
      {"insert and delete lines inside a scrolling region",
       "1\r\n2\r\n3\r\n4\x1b[2;3r\x1b[2;1H\x1b[L\x1b[1;1H\x1b[1;4r\x1b[4;1H\x1b[M",
       {"1     ", "      ", "2     ", "      "}},
      {"reverse index at the top scrolls down; repeat; save and restore",
       "ab\x1b"
       "7\x1b[4;1HZ\x1b"
       "8c\x1b[1;1H\x1bMq\x1b[3b",
       {"qqqq  ", "abc   ", "      ", "      "}},  // Z scrolled off
      {"attributes, modes, charsets and titles leave no marks",
       "\x1b[?1049h\x1b[0;1;31m\x1b(B\x1b)0\x0e\x0f\x1b]0;title\x07\x1b]2;t\x1b\\ok\x1b[m",
       {"ok    ", "      ", "      ", "      "}},
      {"UTF-8 text takes one cell per character", "┌─€x┐", {"┌─€x┐ ", "      ", "      ", "      "}},
      {"erase display from the cursor",
       "aaaaaa\r\nbbbbbb\x1b[1;4H\x1b[J",
       {"aaa   ", "      ", "      ", "      "}},
  };
  for (const Case& c : cases) {
    // A new screen for each case, so no cursor, region or saved position leaks into the next.
    VirtualScreen screen(4, 6);
    screen.feed(c.bytes);
    for (int row = 0; row < 4; ++row)
      EXPECT_EQ(screen.row(row), c.rows[static_cast<size_t>(row)]) << c.name << ", row " << row;
  }
}

TEST(VirtualScreen, SequencesAndCharactersSplitAcrossFeedsAreCompleted) {
  const std::string bytes = "\x1b[2;3H€1\x1b[1;5HBid 1234.00";
  // The end is included, so the first and last rounds have one empty feed; the cuts between also
  // fall inside the three bytes of "€".
  for (size_t cut = 0; cut <= bytes.size(); ++cut) {
    VirtualScreen screen(2, 20);
    screen.feed(std::string_view(bytes).substr(0, cut));
    screen.feed(std::string_view(bytes).substr(cut));
    EXPECT_EQ(screen.row(0), "    Bid 1234.00     ") << "cut at " << cut;
    EXPECT_EQ(screen.row(1), "  €1                ") << "cut at " << cut;
  }
}

}  // namespace
}  // namespace talvex::pty
