/*
 * Draws a table in layers: its style, the block, the header, then the rows that fit. Column
 * rectangles are computed once and shared by header and rows, which keeps them aligned. The
 * caller's TableState supplies the selection and the previous offset, and the adjusted offset is
 * written back so that the next draw scrolls on from there.
 */
#include "ui/table.h"

#include <algorithm>

#include "talvex/unicode.h"
#include "ui/line.h"

namespace talvex::ui {
namespace {

// The first and one-past-last rows shown in `visible` rows so that the
// selected row (none counts as the first) is in view, moving the previous
// offset as little as possible.
std::pair<size_t, size_t> visible_rows(size_t row_count, std::optional<size_t> selected, size_t offset,
                                       size_t visible) {
  // Needs at least one row, since row_count - 1 would wrap at zero; render returns before calling
  // this for an empty table.
  size_t start = std::min(offset, row_count - 1);
  if (visible == 0) return {start, start};
  size_t chosen = std::min(selected.value_or(0), row_count - 1);
  // With offset 0, 5 visible rows and row 7 chosen, start becomes 3 and rows 3 to 7 are shown.
  if (chosen >= start + visible) start = chosen + 1 - visible;
  if (chosen < start) start = chosen;
  return {start, std::min(row_count, start + visible)};
}

void render_cells(const Row& row, const std::vector<Rect>& columns, uint16_t y, Buffer& buffer) {
  // Cells without a column are not drawn, and columns without a cell keep the row's style.
  for (size_t i = 0; i < columns.size() && i < row.cells.size(); ++i) {
    Rect cell_area{columns[i].x, y, columns[i].width, 1};
    buffer.set_style(cell_area, row.cells[i].style);
    render_line(row.cells[i].content, cell_area, Alignment::Left, buffer);
  }
}

}  // namespace

std::vector<Rect> Table::column_areas(Rect inner, bool selection_shown) const {
  // The marker's width is capped at the area's width so that the subtraction below cannot wrap.
  uint16_t symbol_width =
      selection_shown ? static_cast<uint16_t>(std::min<size_t>(display_width(highlight_symbol), inner.width))
                      : 0;
  Rect columns_area{static_cast<uint16_t>(inner.x + symbol_width), inner.y,
                    static_cast<uint16_t>(inner.width - symbol_width), 1};
  std::vector<Constraint> constraints = widths;
  if (constraints.empty()) {
    size_t count = header ? header->cells.size() : 0;
    for (const Row& row : rows) count = std::max(count, row.cells.size());
    // Integer division: three columns get 33 % each, and Flex::Start leaves the remainder free on
    // the right.
    if (count > 0) constraints.assign(count, Constraint::percentage(static_cast<uint16_t>(100 / count)));
  }
  return Layout::horizontal(std::move(constraints))
      .spacing(column_spacing)
      .flex(Flex::Start)
      .split(columns_area);
}

void Table::render(Rect area, Buffer& buffer, TableState& state) const {
  area = area.intersection(buffer.area());
  buffer.set_style(area, style);
  if (block) {
    block->render(area, buffer);
    area = block->inner(area);
  }
  if (area.is_empty()) return;

  const bool selection_shown = state.selected.has_value() && !highlight_symbol.empty();
  const std::vector<Rect> columns = column_areas(area, selection_shown);
  uint16_t y = area.y;
  if (header) {
    buffer.set_style(Rect{area.x, y, area.width, 1}, header->style);
    render_cells(*header, columns, y, buffer);
    ++y;
  }
  const size_t count = row_at ? row_count : rows.size();
  if (count == 0) return;

  // Zero when the header takes the only row; then no body row is drawn.
  const size_t visible = static_cast<size_t>(area.bottom() - y);
  auto [first, last] = visible_rows(count, state.selected, state.offset, visible);
  state.offset = first;
  Row made;
  for (size_t i = first; i < last; ++i, ++y) {
    // A row maker takes precedence over `rows`. `made` is declared outside the loop so the
    // reference below stays valid throughout the pass.
    if (row_at) made = row_at(i);
    const Row& row = row_at ? made : rows[i];
    const Rect row_area{area.x, y, area.width, 1};
    // Comparing an empty optional with an index gives false, so without a selection no row
    // matches.
    const bool is_selected = state.selected == i;
    buffer.set_style(row_area, row.style);
    if (is_selected && selection_shown)
      buffer.set_stringn(area.x, y, highlight_symbol, area.width, row.style);
    render_cells(row, columns, y, buffer);
    // Comes last so that the highlight's colours win over those of the row and its cells.
    if (is_selected) buffer.set_style(row_area, highlight_style);
  }
}

void Table::render(Rect area, Buffer& buffer) const {
  TableState state;
  render(area, buffer, state);
}

}  // namespace talvex::ui
