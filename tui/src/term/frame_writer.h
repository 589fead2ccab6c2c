#pragma once
// Turning the cells that changed between two frames into the terminal's own
// escape sequences (cursor addressing, colours, bold), collected into one
// string so that a frame reaches the terminal in one write().
//
// The writer remembers where the cursor is and which colours and attributes
// are in force across frames, and writes a move or a colour only where the
// next changed cell needs one.

#include <array>
#include <string>
#include <string_view>

#include "ui/buffer.h"
#include "ui/style.h"

namespace talvex::term {

// The terminal's strings and flags the writer uses; empty strings are
// capabilities the terminal lacks.
struct Capabilities {
  std::string address;          // cup, a parameterized string (row, column)
  std::string erase_all;        // clear: blank screen, cursor home
  std::string plain;            // sgr0: plain text in the default colours
  std::string bold;             // bold
  std::string default_colours;  // op: default foreground and background
  std::string foreground;       // setaf, parameterized (colour number)
  std::string background;       // setab, parameterized
  int colors = 0;               // 0: no colours
  // The bottom-right cell may be written only when writing the last column
  // does not scroll (no automatic margins, or the xterm deferred wrap).
  bool safe_last_cell = true;

  // The strings of the terminal set up by ncurses (setupterm/newterm).
  static Capabilities from_terminfo();
};

class FrameWriter {
 public:
  explicit FrameWriter(const Capabilities& capabilities);

  // Appends to `out` what turns the screen showing `shown` into `next` (same
  // area), looking only at the cells of `within`, and makes `shown` a copy
  // of `next` where it wrote.
  void present(ui::Buffer& shown, const ui::Buffer& next, ui::Rect within, std::string& out);
  // Appends a clear of the whole screen in the default colours; afterwards
  // the screen shows blank cells.
  void blank_screen(std::string& out);
  // Appends plain attributes and the cursor at the top-left corner: the
  // state the curses library believes the terminal is in, before it takes
  // the terminal back.
  void settle(std::string& out);

 private:
  struct Pen {
    int fg = -1;  // colour number, -1 for the default
    int bg = -1;
    bool bold = false;
    friend bool operator==(const Pen&, const Pen&) = default;
  };

  Pen pen_of(const ui::Cell& cell) const;
  void set_pen(const Pen& pen, std::string& out);
  void move_to(uint16_t x, uint16_t y, const ui::Buffer& next, std::string& out);
  void put(const ui::Cell& cell, uint16_t x, uint16_t right, std::string& out);

  Capabilities caps_;
  std::array<std::string, 16> foreground_;
  std::array<std::string, 16> background_;
  Pen pen_;
  bool pen_known_ = false;
  int cursor_x_ = -1;  // -1: unknown (after a wrap, a wide character or at start)
  int cursor_y_ = -1;
};

}  // namespace talvex::term
