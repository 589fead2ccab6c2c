// The bytes a frame's changes become, with the Linux console's strings:
// only changed cells, a cursor move only where the next change is not under
// the cursor, a colour or attribute only where it changes.

#include "term/frame_writer.h"

#include <gtest/gtest.h>

namespace talvex::term {
namespace {

using ui::Color;

// The Linux console's strings (as its terminfo entry gives them).
Capabilities linux_console() {
  return Capabilities{.address = "\x1b[%i%p1%d;%p2%dH",
                      .erase_all = "\x1b[H\x1b[J",
                      .plain = "\x1b[m\x0f",
                      .bold = "\x1b[1m",
                      .default_colours = "\x1b[39;49m",
                      .foreground = "\x1b[3%p1%dm",
                      .background = "\x1b[4%p1%dm",
                      .colors = 8,
                      .safe_last_cell = true};
}

class FrameWriterTest : public ::testing::Test {
 protected:
  FrameWriterTest() : writer(linux_console()), shown(area), next(area) {
    std::string ignored;
    writer.blank_screen(ignored);
  }

  // The bytes that bring the screen from the last frame to `next`.
  std::string present() {
    std::string out;
    writer.present(shown, next, area, out);
    return out;
  }

  void put(uint16_t x, uint16_t y, std::string_view text, ui::Style style = {}) {
    next.set_string(x, y, text, style);
  }

  const ui::Rect area{0, 0, 20, 10};
  FrameWriter writer;
  ui::Buffer shown;
  ui::Buffer next;
};

TEST_F(FrameWriterTest, WritesOnlyChangesWithOneMoveAndOneColourPerRun) {
  put(2, 1, "Bid 100.00", ui::fg(Color::Green));
  EXPECT_EQ(present(), "\x1b[2;3H\x1b[32mBid 100.00");
  EXPECT_EQ(present(), "") << "nothing changed";

  put(6, 1, "101.50", ui::fg(Color::Green));
  // "1" and "5" changed; the two unchanged cells between are written again
  // rather than jumped over, in the colour already in force.
  EXPECT_EQ(present(), "\x1b[2;9H1.5");

  put(0, 3, "x", ui::fg(Color::Red));
  put(19, 3, "y", ui::fg(Color::Red));
  EXPECT_EQ(present(), "\x1b[4;1H\x1b[31mx\x1b[4;20Hy") << "a long gap is jumped over";
}

TEST_F(FrameWriterTest, AttributesAndColoursChangeOnlyAsNeeded) {
  struct Case {
    const char* what;
    ui::Style style;
    const char* bytes;  // after the cursor move
  };
  const Case cases[] = {
      {"bold on", ui::fg(Color::Red).bold(), "\x1b[1m\x1b[31m"},
      {"same look: nothing", ui::fg(Color::Red).bold(), ""},
      {"bright on 8 colours: bold", ui::fg(Color::LightRed), ""},
      {"bold off: plain, then the colour", ui::fg(Color::Red), "\x1b[m\x0f\x1b[31m"},
      {"a background", ui::fg_bg(Color::Red, Color::Blue), "\x1b[44m"},
      {"back to the default colours", ui::Style{}, "\x1b[39;49m"},
      {"dark gray is bold black", ui::fg(Color::DarkGray), "\x1b[1m\x1b[30m"},
  };
  uint16_t y = 1;  // the cursor starts at the top-left corner
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put(0, y++, "#", c.style);  // a row of its own: always a cursor move first
    const std::string bytes = present();
    const auto move_end = bytes.find('H');
    ASSERT_NE(move_end, std::string::npos) << bytes;
    EXPECT_EQ(bytes.substr(move_end + 1), std::string(c.bytes) + "#");
  }
}

TEST_F(FrameWriterTest, AfterTheLastColumnOrAWideCharacterTheNextCellIsAddressed) {
  put(19, 0, "a");
  put(0, 1, "b");
  EXPECT_EQ(present(), "\x1b[1;20Ha\x1b[2;1Hb");
  put(0, 2, "界x");
  EXPECT_EQ(present(), "\x1b[3;1H界\x1b[3;3Hx");
}

TEST_F(FrameWriterTest, SettleLeavesPlainAttributesAndTheCursorHome) {
  put(3, 2, "z", ui::fg(Color::Cyan).bold());
  present();
  std::string out;
  writer.settle(out);
  EXPECT_EQ(out, "\x1b[m\x0f\x1b[1;1H");
}

}  // namespace
}  // namespace talvex::term
