// A screen model fed with a terminal program's output, so tests and
// harnesses can read what the program shows rather than the bytes it wrote.
//
// It understands what curses programs write for the Linux console and for
// xterm-like terminals: printable UTF-8 text with automatic margins, carriage
// return, line feed, backspace and tab, cursor addressing and relative moves,
// erasing in line and display, inserting and deleting characters and lines,
// repeating a character, scrolling regions, save/restore cursor and reverse
// index. Attributes, colours, modes and character-set switches are consumed
// and ignored. Wide characters count as one cell.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace talvex::pty {

class VirtualScreen {
 public:
  VirtualScreen(int rows, int cols);

  // Applies output bytes; a sequence cut between two calls is completed by
  // the next call.
  void feed(std::string_view bytes);

  int rows() const { return rows_; }
  int cols() const { return cols_; }
  // One row as UTF-8 text, trailing blanks kept.
  std::string row(int index) const;
  // Every row joined with "\n".
  std::string text() const;
  int cursor_row() const { return row_; }
  int cursor_col() const { return col_; }

  void resize(int rows, int cols);

 private:
  void put(char32_t ch);
  void line_feed();
  void reverse_line_feed();
  void scroll_up(int top, int bottom, int count);
  void scroll_down(int top, int bottom, int count);
  void control_sequence(char final_byte);
  void escape(char final_byte);
  int param(size_t index, int fallback) const;
  void clamp_cursor();
  void erase(int row, int from_col, int to_col);  // [from, to)

  int rows_;
  int cols_;
  std::vector<std::u32string> cells_;
  int row_ = 0;
  int col_ = 0;
  bool wrap_pending_ = false;
  int top_ = 0;  // scrolling region, inclusive
  int bottom_ = 0;
  int saved_row_ = 0;
  int saved_col_ = 0;
  char32_t last_printed_ = U' ';

  enum class State { Ground, Escape, EscapeIntermediate, Csi, Osc, OscEscape, Utf8 };
  State state_ = State::Ground;
  std::string params_;  // bytes between CSI and the final byte
  char32_t utf8_code_ = 0;
  int utf8_left_ = 0;
};

}  // namespace talvex::pty
