#pragma once
// A table with a header row, selectable rows and columns sized by constraints.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/block.h"
#include "ui/buffer.h"
#include "ui/layout.h"
#include "ui/text.h"

namespace talvex::ui {

struct TableCell {
  Line content;
  Style style;  // laid over the cell's area before the content

  TableCell() = default;
  TableCell(Line text, Style cell_style = {}) : content(std::move(text)), style(cell_style) {}  // NOLINT
  TableCell(std::string text, Style cell_style = {})
      : content(std::move(text)), style(cell_style) {}                                      // NOLINT
  TableCell(const char* text, Style cell_style = {}) : content(text), style(cell_style) {}  // NOLINT
};

// One row, one line high.
struct Row {
  std::vector<TableCell> cells;
  Style style;  // laid over the whole row before its cells

  Row() = default;
  explicit Row(std::vector<TableCell> row_cells, Style row_style = {})
      : cells(std::move(row_cells)), style(row_style) {}
};

// The part of a table that outlives one draw: the selected row and the
// first row shown. Drawing moves the offset so that the selected row is
// visible (no selection scrolls to the top).
struct TableState {
  std::optional<size_t> selected;
  size_t offset = 0;

  void select(std::optional<size_t> row) {
    selected = row;
    if (!row) offset = 0;
  }

  friend bool operator==(const TableState&, const TableState&) = default;
};

struct Table {
  std::optional<Row> header;
  std::vector<Row> rows;
  std::vector<Constraint> widths;  // one per column, of the space left after spacing and the symbol
  uint16_t column_spacing = 1;
  Style style;            // laid over the whole area first
  Style highlight_style;  // laid over the selected row after its cells
  // Drawn left of the selected row; while a row is selected every row is
  // indented by its width. Empty: no marker column.
  std::string highlight_symbol;
  std::optional<Block> block;
  // Rows made on demand instead of `rows`: a table of thousands of rows
  // builds only the few it shows.
  size_t row_count = 0;
  std::function<Row(size_t)> row_at;

  Table() = default;
  Table(std::vector<Row> table_rows, std::vector<Constraint> column_widths)
      : rows(std::move(table_rows)), widths(std::move(column_widths)) {}

  // The column rectangles for a table body of this area (after the block).
  std::vector<Rect> column_areas(Rect inner, bool selection_shown) const;
  void render(Rect area, Buffer& buffer, TableState& state) const;
  // Draws with a throw-away state (no selection).
  void render(Rect area, Buffer& buffer) const;
};

}  // namespace talvex::ui
