// The widget layer: cells, text widths, layout splits and widgets drawn
// into buffers, read back row by row with their styles.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "talvex/unicode.h"
#include "ui/block.h"
#include "ui/buffer.h"
#include "ui/clear.h"
#include "ui/layout.h"
#include "ui/paragraph.h"
#include "ui/table.h"
#include "ui/tests/buffer_text.h"

namespace talvex::ui {
namespace {

// The origin is (0, 0), so cell coordinates in the tests equal buffer coordinates. Untouched cells
// read back as spaces with Reset colours.
Buffer blank(uint16_t width, uint16_t height) {
  return Buffer(Rect{0, 0, width, height});
}

TEST(Unicode, WidthsOfTheSymbolsTheScreenUses) {
  struct Case {
    std::string text;
    size_t width;
  };
  // Widths are terminal columns, not bytes or code points: "中文" is six bytes and two code points
  // but four columns, the accent over e adds none, and the tab in "a\tb" counts as zero.
  const std::vector<Case> cases = {
      {"abc", 3}, {"▌", 1},    {"×", 1}, {"—", 1},       {"…", 1},    {"½", 1}, {"●", 1},
      {"↑↓", 2},  {"中文", 4}, {"😀", 2}, {"e\u0301", 1}, {"a\tb", 2}, {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(display_width(c.text), c.width) << c.text;
}

TEST(Unicode, MalformedBytesDecodeAsReplacementOneByteAtATime) {
  // C3 wants a continuation byte but meets '(', so it alone becomes U+FFFD and '(' survives. E2 82
  // is cut short by F0, giving one replacement per byte. F0 9F 98 80 is a valid emoji, and the
  // overlong C0 AF again gives two.
  const std::string text = "a\xC3(\xE2\x82\xF0\x9F\x98\x80\xC0\xAF";
  std::vector<char32_t> decoded;
  // The loop has no increment because next_code_point advances pos itself. It has to move on even
  // over a malformed byte, or this would never end.
  for (size_t pos = 0; pos < text.size();) decoded.push_back(next_code_point(text, pos));
  const std::vector<char32_t> expected = {'a', 0xFFFD, '(', 0xFFFD, 0xFFFD, 0x1F600, 0xFFFD, 0xFFFD};
  EXPECT_EQ(decoded, expected);
  std::string round_trip;
  append_utf8(round_trip, 0x1F600);
  append_utf8(round_trip, 0xD800);  // a surrogate is no character
  // EF BF BD is U+FFFD in UTF-8, so encoding replaces what it can't represent just as decoding
  // does.
  EXPECT_EQ(round_trip, "😀\xEF\xBF\xBD");
}

TEST(Buffer, WritesWideAndSpecialCharactersByDisplayWidth) {
  Buffer buffer = blank(10, 1);
  // The return value is the column after the last one written: six narrow characters and one wide
  // one make 6 + 2 = 8. Column 7 is therefore the last red cell and column 8 is untouched.
  uint16_t end = buffer.set_string(0, 0, "a中b▌×—…", fg(Color::Red));
  EXPECT_EQ(end, 8);
  EXPECT_EQ(ui::row_text(buffer, 0), "a中b▌×—…  ");
  EXPECT_EQ(buffer.cell(1, 0).symbol, "中");
  EXPECT_EQ(buffer.cell(2, 0).symbol, "");  // the wide character's second column
  EXPECT_EQ(buffer.cell(3, 0).symbol, "b");
  EXPECT_EQ(buffer.cell(7, 0).fg, Color::Red);
  EXPECT_EQ(buffer.cell(8, 0).fg, Color::Reset);
}

TEST(Buffer, CutsAtTheLimitAndNeverSplitsAWideCharacter) {
  Buffer buffer = blank(6, 2);
  EXPECT_EQ(buffer.set_stringn(0, 0, "abcdef", 3, {}), 3);
  EXPECT_EQ(ui::row_text(buffer, 0), "abc   ");
  // The result is 5, not 6: the character that doesn't fit takes no column, and the last cell
  // stays blank.
  EXPECT_EQ(buffer.set_string(3, 1, "xy中", {}), 5);  // 中 needs columns 5 and 6: only 5 exists
  EXPECT_EQ(ui::row_text(buffer, 1), "   xy ");
  // A start outside the buffer writes nothing and hands back the x it was given.
  EXPECT_EQ(buffer.set_string(9, 9, "outside", {}), 9);
}

TEST(Buffer, OverwritingHalfAWideCharacterBlanksTheOtherHalf) {
  Buffer buffer = blank(6, 2);
  buffer.set_string(0, 0, "中文", {});
  // A wide character keeps its symbol in the first cell and an empty string in the second. If the
  // first cell kept 中 here, the glyph would cover the x, so it turns into a space.
  buffer.set_string(1, 0, "x", {});  // over the second half of 中
  EXPECT_EQ(ui::row_text(buffer, 0), " x文  ");
  buffer.set_string(0, 1, "中文", {});
  // This time the orphan is the empty second cell in column 3. It has to become a real space, or
  // the row would read back one column short.
  buffer.set_string(2, 1, "y", {});  // over the first half of 文
  EXPECT_EQ(ui::row_text(buffer, 1), "中y   ");
}

TEST(Buffer, JoinsCombiningMarksDropsControlsAndReplacesBadBytes) {
  Buffer buffer = blank(6, 1);
  // The accent joins the symbol of the cell before it, the control character 07 takes no cell, and
  // the stray FF takes one as U+FFFD. Three cells are used for five code points.
  buffer.set_string(0, 0, "e\u0301\x07z\xFF", {});
  EXPECT_EQ(buffer.cell(0, 0).symbol, "e\u0301");
  EXPECT_EQ(buffer.cell(1, 0).symbol, "z");
  EXPECT_EQ(buffer.cell(2, 0).symbol, "\xEF\xBF\xBD");
}

TEST(Buffer, StylesLayerLikePatches) {
  Buffer buffer = blank(4, 1);
  buffer.set_style(Rect{0, 0, 4, 1}, fg_bg(Color::White, Color::Blue).bold());
  buffer.set_string(0, 0, "ab", fg(Color::Cyan));
  // A style that sets no colours and only removes bold, so laying it over cells leaves their
  // colours alone.
  Style unbold;
  unbold.sub_modifier = Modifier::BOLD;
  buffer.set_style(Rect{1, 0, 9, 9}, unbold);  // clipped to the buffer

  EXPECT_EQ(buffer.cell(0, 0).fg, Color::Cyan);
  EXPECT_EQ(buffer.cell(0, 0).bg, Color::Blue);  // kept: the text's style has no background
  EXPECT_TRUE(buffer.cell(0, 0).bold());
  EXPECT_FALSE(buffer.cell(1, 0).bold());
  EXPECT_EQ(buffer.cell(3, 0).fg, Color::White);

  // In a patch the later style wins: removing bold cancels the earlier add, and the removal itself
  // is kept so that it still applies to whatever the result is laid over. Red survives because the
  // patch names no foreground.
  Style patched = fg(Color::Red).bold().patch(unbold.with_bg(Color::Black));
  EXPECT_EQ(patched.fg, Color::Red);
  EXPECT_EQ(patched.bg, Color::Black);
  EXPECT_EQ(patched.add_modifier, Modifier::NONE);
  EXPECT_EQ(patched.sub_modifier, Modifier::BOLD);
}

TEST(Buffer, DiffListsOnlyChangedCellsWithoutWideContinuations) {
  Buffer before = blank(5, 2);
  Buffer after = blank(5, 2);
  after.set_string(1, 0, "中", {});
  after.set_string(4, 1, "x", fg(Color::Red));
  // The entries come row by row and carry the cells of the argument, the new state. 中 fills two
  // columns but gives one entry, since writing its first cell covers both.
  auto changes = before.diff(after);
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].first, std::make_pair(uint16_t{1}, uint16_t{0}));
  EXPECT_EQ(changes[0].second->symbol, "中");
  EXPECT_EQ(changes[1].first, std::make_pair(uint16_t{4}, uint16_t{1}));
  EXPECT_TRUE(after.diff(after).empty());

  // Back to blanks: both columns of 中 are rewritten; a style change alone counts too.
  before.set_style(Rect{0, 1, 1, 1}, fg(Color::Green));
  // Two columns of 中, the x at (4, 1) and the green blank at (0, 1) make four.
  EXPECT_EQ(after.diff(before).size(), 4u);
  // The sizes differ, so nothing is compared: 5 x 2 = 10 cells less one continuation.
  EXPECT_EQ(Buffer(Rect{0, 0, 3, 1}).diff(after).size(),
            9u);  // another size: every cell but 中's second half
}

TEST(Rect, IntersectionAndInner) {
  const Rect area{2, 3, 10, 4};
  // The area covers columns 2 to 11 and rows 3 to 6, the other starts at (8, 5), so 12 - 8 = 4
  // columns and 7 - 5 = 2 rows are shared.
  EXPECT_EQ(area.intersection(Rect{8, 5, 10, 10}), (Rect{8, 5, 4, 2}));
  EXPECT_TRUE(area.intersection(Rect{20, 20, 5, 5}).is_empty());
  EXPECT_EQ(area.inner(1, 1), (Rect{3, 4, 8, 2}));
  // Margins of 6 on both sides need 12 columns and there are 10. The width must stop at zero, not
  // wrap around as an unsigned value.
  EXPECT_TRUE(area.inner(6, 0).is_empty());
  // Right and bottom are exclusive, one past the last column and row: 2 + 10 and 3 + 4.
  EXPECT_EQ(area.right(), 12);
  EXPECT_EQ(area.bottom(), 7);
}

std::vector<uint16_t> heights(const std::vector<Rect>& parts) {
  std::vector<uint16_t> sizes;
  for (const Rect& part : parts) sizes.push_back(part.height);
  return sizes;
}
std::vector<uint16_t> widths(const std::vector<Rect>& parts) {
  std::vector<uint16_t> sizes;
  for (const Rect& part : parts) sizes.push_back(part.width);
  return sizes;
}

TEST(Layout, VerticalSplits) {
  using C = Constraint;
  const std::vector<C> screen = {C::length(1), C::length(4), C::length(1), C::min(6), C::length(1)};
  const std::vector<C> tables = {C::percentage(40), C::percentage(60)};
  struct Case {
    std::vector<C> constraints;
    uint16_t height;
    std::vector<uint16_t> expected;
  };
  // For the screen the lengths add up to 7, so a height of 40 leaves 33 for the minimum part and
  // 13 leaves exactly 6. Percentages round to the nearest row: 40% of 33 is 13.2, giving 13, and
  // 40% of 7 is 2.8, giving 3.
  const std::vector<Case> cases = {
      {screen, 40, {1, 4, 1, 33, 1}},
      {screen, 13, {1, 4, 1, 6, 1}},
      {screen, 9, {0, 2, 1, 6, 0}},  // lengths give way before the minimum
      {tables, 33, {13, 20}},
      {tables, 35, {14, 21}},
      {tables, 7, {3, 4}},
      {{C::length(3), C::length(3)}, 10, {3, 7}},  // the rest goes to the last part
      {{C::max(2), C::min(1)}, 10, {2, 8}},
  };
  for (const Case& c : cases) {
    auto parts = Layout::vertical(c.constraints).split(Rect{0, 5, 20, c.height});
    EXPECT_EQ(heights(parts), c.expected) << "height " << c.height;
    // The area starts at row 5, which shows that parts are placed from the area's own origin and
    // not from zero.
    uint16_t y = 5;
    for (const Rect& part : parts) {
      EXPECT_EQ(part.y, y);  // the parts tile the area in order
      y = static_cast<uint16_t>(y + part.height);
    }
    EXPECT_EQ(y, 5 + c.height);
  }
}

TEST(Layout, HorizontalWithSpacingPacksAtTheStart) {
  using C = Constraint;
  // Spacing comes off first: two gaps of 1 leave 40 of the 42 columns, and the percentages are
  // taken from those 40, giving 20 and 10. With Flex::Start the 7 columns left over stay empty at
  // the end and the last part keeps its length of 3.
  auto parts = Layout::horizontal({C::percentage(50), C::percentage(25), C::length(3)})
                   .spacing(1)
                   .flex(Flex::Start)
                   .split(Rect{10, 0, 42, 1});
  EXPECT_EQ(widths(parts), (std::vector<uint16_t>{20, 10, 3}));
  EXPECT_EQ(parts[0].x, 10);
  // Each start is the previous start plus its width plus the gap: 10 + 20 + 1 = 31, then 31 + 10 +
  // 1 = 42.
  EXPECT_EQ(parts[1].x, 31);
  EXPECT_EQ(parts[2].x, 42);
  EXPECT_TRUE(Layout::horizontal({}).split(Rect{0, 0, 5, 5}).empty());
}

TEST(Block, DrawsPlainBordersAndATitleInTheBorderStyle) {
  Buffer buffer = blank(12, 3);
  Block block = Block::bordered();
  // These setters change the block in place, so the result can be dropped. Line::aligned differs:
  // it returns a changed copy.
  block.with_title(Line(" Pos (0) ")).with_border_style(fg(Color::Cyan));
  block.render(buffer.area(), buffer);
  EXPECT_EQ(ui::row_text(buffer, 0), "┌ Pos (0) ─┐");
  EXPECT_EQ(ui::row_text(buffer, 1), "│          │");
  EXPECT_EQ(ui::row_text(buffer, 2), "└──────────┘");
  // Column 3 is the "o" of the title, which has no colour of its own and so shows the border's.
  EXPECT_EQ(buffer.cell(3, 0).fg, Color::Cyan);
  EXPECT_EQ(buffer.cell(11, 2).fg, Color::Cyan);
  EXPECT_EQ(block.inner(buffer.area()), (Rect{1, 1, 10, 1}));

  Buffer narrow = blank(6, 2);
  block.render(narrow.area(), narrow);  // the title is cut at the right border
  EXPECT_EQ(ui::row_text(narrow, 0), "┌ Pos┐");
  // Two rows are both border, which leaves an inner height of zero.
  EXPECT_TRUE(block.inner(narrow.area()).is_empty());
}

TEST(Paragraph, AlignsCutsAndStylesLines) {
  // The buffer is 8 columns wide. "mid" has 5 to spare and centring rounds down, so 2 go on the
  // left and 3 on the right. The first line sets no alignment and takes the paragraph's, here
  // left.
  Buffer buffer = blank(8, 5);
  Line right("v0.1 ", fg(Color::DarkGray));
  right.alignment = Alignment::Right;
  Paragraph paragraph({
      Line({Span("ab", fg(Color::Gray)), Span("cd", fg(Color::White).bold())}),
      Line("mid").aligned(Alignment::Center),
      right,
      Line("123456789"),
      Line("abcdefghij").aligned(Alignment::Right),
  });
  paragraph.render(buffer.area(), buffer);
  EXPECT_EQ(ui::row_text(buffer, 0), "abcd    ");
  EXPECT_EQ(ui::row_text(buffer, 1), "  mid   ");
  EXPECT_EQ(ui::row_text(buffer, 2), "   v0.1 ");
  EXPECT_EQ(ui::row_text(buffer, 3), "12345678");
  EXPECT_EQ(ui::row_text(buffer, 4), "cdefghij");  // too long and right-aligned: cut on the left
  EXPECT_EQ(buffer.cell(1, 0).fg, Color::Gray);
  EXPECT_FALSE(buffer.cell(1, 0).bold());
  EXPECT_TRUE(buffer.cell(2, 0).bold());
  EXPECT_EQ(buffer.cell(3, 2).fg, Color::DarkGray);

  // The frame takes one column on each side, so 5 of the 7 are left and the text is cut to
  // "hello".
  Buffer framed = blank(7, 3);
  Paragraph("hello!!").with_block(Block::bordered()).render(framed.area(), framed);
  EXPECT_EQ(ui::row_text(framed, 1), "│hello│");
}

// The label "r" plus the index tells which row was drawn after scrolling. The first cell has its
// own green so that tests can see whether a row style overrides it.
Table sample_table(size_t row_count) {
  std::vector<Row> rows;
  for (size_t i = 0; i < row_count; ++i) {
    rows.emplace_back(std::vector<TableCell>{TableCell("r" + std::to_string(i), fg(Color::Green)), "x"});
  }
  Table table(std::move(rows), {Constraint::percentage(50), Constraint::percentage(50)});
  table.header = Row({"Sym", "Q"}, fg(Color::Yellow).bold());
  table.highlight_style = fg_bg(Color::White, Color::Blue).bold();
  return table;
}

TEST(Table, DrawsHeaderColumnsAndTheHighlightedRow) {
  Buffer buffer = blank(9, 4);
  Table table = sample_table(3);
  TableState state;
  state.select(1);
  // Rendering writes the scroll offset back into the state, so the state is passed as a variable.
  table.render(buffer.area(), buffer, state);
  EXPECT_EQ(ui::row_text(buffer, 0), "Sym  Q   ");  // 4 + 1 spacing + 4 columns
  EXPECT_EQ(ui::row_text(buffer, 1), "r0   x   ");
  EXPECT_EQ(ui::row_text(buffer, 2), "r1   x   ");
  EXPECT_EQ(buffer.cell(0, 0).fg, Color::Yellow);
  EXPECT_TRUE(buffer.cell(8, 0).bold());  // the header style covers the whole row
  EXPECT_EQ(buffer.cell(0, 1).fg, Color::Green);
  EXPECT_EQ(buffer.cell(1, 1).bg, Color::Reset);
  // The loop also crosses column 4, the gap between the columns: the highlight covers the full
  // width, not just the cells.
  for (uint16_t x = 0; x < 9; ++x) {
    EXPECT_EQ(buffer.cell(x, 2).fg, Color::White);  // the highlight wins over the cell's Green
    EXPECT_EQ(buffer.cell(x, 2).bg, Color::Blue);
    EXPECT_TRUE(buffer.cell(x, 2).bold());
  }
}

TEST(Table, KeepsTheSelectedRowVisible) {
  struct Case {
    std::optional<size_t> selected;
    size_t offset_before;
    size_t offset_after;
    std::string first_row;
  };
  // Ten rows, three visible under the header.
  const std::vector<Case> cases = {
      {5, 0, 3, "r3"},  {1, 3, 1, "r1"},  {4, 3, 3, "r3"}, {9, 0, 7, "r7"}, {std::nullopt, 5, 0, "r0"},
      {20, 0, 7, "r7"}, {2, 40, 2, "r2"},
  };
  // The offset moves no further than needed. Selecting 5 from offset 0 gives 5 - 3 + 1 = 3, row 4
  // is already visible from 3, and row 1 above the window becomes its top. A selection of 20 is
  // drawn as the last row, 9, giving 7, and no selection returns to the top.
  for (const Case& c : cases) {
    Buffer buffer = blank(9, 4);
    TableState state{c.selected, c.offset_before};
    sample_table(10).render(buffer.area(), buffer, state);
    EXPECT_EQ(state.offset, c.offset_after) << c.offset_before;
    EXPECT_EQ(ui::row_text(buffer, 1).substr(0, 2), c.first_row);
  }
}

TEST(Table, RowsMadeOnDemandDrawAsStoredRowsAndOnlyTheShownAreMade) {
  const Table stored = sample_table(1000);
  Table on_demand({}, stored.widths);
  on_demand.header = stored.header;
  on_demand.highlight_style = stored.highlight_style;
  on_demand.row_count = stored.rows.size();
  std::vector<size_t> made;
  // The lambda holds references to made and stored, so both must outlive the rendering.
  on_demand.row_at = [&](size_t i) {
    made.push_back(i);
    return stored.rows[i];
  };
  Buffer expected = blank(9, 4);
  Buffer actual = blank(9, 4);
  TableState expected_state{500, 0};
  TableState actual_state{500, 0};
  stored.render(expected.area(), expected, expected_state);
  on_demand.render(actual.area(), actual, actual_state);
  EXPECT_TRUE(expected.diff(actual).empty()) << actual.text();  // same symbols and styles
  EXPECT_EQ(ui::row_text(actual, 3).substr(0, 4), "r500");
  EXPECT_EQ(actual_state, expected_state);
  // Row 500 at the bottom of three visible rows puts the offset at 498. Each shown row is
  // requested once and in order, so the cost doesn't grow with the 1000 rows.
  EXPECT_EQ(made, (std::vector<size_t>{498, 499, 500}));
}

TEST(Table, HighlightSymbolIndentsRowsWhileOneIsSelected) {
  Table table = sample_table(2);
  // The symbol takes 2 of the 11 columns from every row while a row is selected, leaving 9, or 4 +
  // 1 + 4. Without a selection the columns share all 11 as 5 + 1 + 5, which is why "x" moves
  // below.
  table.highlight_symbol = ">>";
  Buffer buffer = blank(11, 3);
  TableState state{1, 0};
  table.render(buffer.area(), buffer, state);
  EXPECT_EQ(ui::row_text(buffer, 1), "  r0   x   ");
  EXPECT_EQ(ui::row_text(buffer, 2), ">>r1   x   ");

  Buffer unselected = blank(11, 3);
  table.render(unselected.area(), unselected);
  EXPECT_EQ(ui::row_text(unselected, 1), "r0    x    ");
}

TEST(Table, EmptyTableInABlockDrawsOnlyFrameAndHeader) {
  Table table = sample_table(0);
  table.block = Block::bordered();
  Buffer buffer = blank(11, 4);
  TableState state;
  table.render(buffer.area(), buffer, state);
  EXPECT_EQ(ui::row_text(buffer, 1), "│Sym  Q   │");
  EXPECT_EQ(ui::row_text(buffer, 2), "│         │");
  // With no rows to select or scroll to, the state stays at its defaults.
  EXPECT_EQ(state, TableState{});
}

TEST(Clear, BlanksTextAndStyles) {
  Buffer buffer = blank(4, 2);
  buffer.set_string(0, 0, "abcd", fg_bg(Color::Red, Color::Blue));
  // The height of 5 runs past the buffer and is clipped. Cleared cells equal a default Cell,
  // colours included, while the neighbours in columns 0 and 3 keep theirs.
  Clear{}.render(Rect{1, 0, 2, 5}, buffer);
  EXPECT_EQ(ui::row_text(buffer, 0), "a  d");
  EXPECT_EQ(buffer.cell(1, 0), Cell{});
  EXPECT_EQ(buffer.cell(3, 0).bg, Color::Blue);
}

}  // namespace
}  // namespace talvex::ui
