#pragma once
// The grid of styled cells that widgets draw into and the terminal presents.

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/rect.h"
#include "ui/style.h"
#include "ui/text.h"

namespace talvex::ui {

// One terminal cell. The symbol is one character in UTF-8 (with any
// combining marks); the cell right of a wide character holds the empty
// symbol and is skipped when presenting.
struct Cell {
  std::string symbol = " ";
  Color fg = Color::Reset;
  Color bg = Color::Reset;
  Modifiers modifier = Modifier::NONE;

  // Lays `style` over the cell's colours and modifiers.
  void set_style(const Style& style);
  // The cell's full style (both colours set).
  Style style() const;
  bool bold() const { return (modifier & Modifier::BOLD) != 0; }
  void reset() { *this = Cell{}; }

  friend bool operator==(const Cell&, const Cell&) = default;
};

class Buffer {
 public:
  Buffer() = default;
  // A buffer of blank cells covering `area` (coordinates stay absolute).
  explicit Buffer(Rect area);

  const Rect& area() const { return area_; }

  // The cell at absolute position (x, y); REQUIRES: area().contains(x, y).
  Cell& cell(uint16_t x, uint16_t y);
  const Cell& cell(uint16_t x, uint16_t y) const;

  // Writes `text` from (x, y) rightwards in `style`, at most `max_width`
  // columns and never past the buffer's right edge. Wide characters take two
  // cells; a wide character that does not fit whole is not drawn. Control
  // characters are skipped. Returns the column after the last one written.
  uint16_t set_stringn(uint16_t x, uint16_t y, std::string_view text, size_t max_width, const Style& style);
  uint16_t set_string(uint16_t x, uint16_t y, std::string_view text, const Style& style);
  // Writes the spans of `line` (each over the line's style), at most `max_width` columns.
  uint16_t set_line(uint16_t x, uint16_t y, const Line& line, size_t max_width);
  // Lays `style` over every cell of `area` (clipped to the buffer).
  void set_style(Rect area, const Style& style);

  // Blanks every cell.
  void reset();
  // Changes the covered area; every cell becomes blank.
  void resize(Rect area);

  // The cells of `next` that differ from this buffer, as (x, y, cell) in row
  // order; everything when the areas differ. Continuation cells of wide
  // characters are left out.
  std::vector<std::pair<std::pair<uint16_t, uint16_t>, const Cell*>> diff(const Buffer& next) const;
  // The same, looking only at the cells of `within` (the rest is known not
  // to differ).
  std::vector<std::pair<std::pair<uint16_t, uint16_t>, const Cell*>> diff(const Buffer& next,
                                                                          Rect within) const;

  // For debugging: every row's symbols, rows joined by "\n".
  std::string text() const;

 private:
  size_t index_of(uint16_t x, uint16_t y) const;

  Rect area_;
  std::vector<Cell> cells_;
};

}  // namespace talvex::ui
