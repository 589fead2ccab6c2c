/*
 * Draws one line into one row: the line's style covers the full width, the alignment picks the
 * starting column, and Buffer::set_line writes the spans and clips them on the right. A
 * right-aligned line that is too wide first loses its leading columns, so its end stays visible.
 */
#include "ui/line.h"

#include "talvex/unicode.h"

namespace talvex::ui {
namespace {

// The line without its first `columns` columns (a wide character cut in
// half becomes a blank).
Line without_leading_columns(const Line& line, size_t columns) {
  Line rest;
  rest.style = line.style;
  size_t skipped = 0;
  for (const Span& span : line.spans) {
    Span kept("", span.style);
    for (size_t pos = 0; pos < span.content.size();) {
      size_t start = pos;
      char32_t c = next_code_point(span.content, pos);
      if (skipped >= columns) {
        kept.content.append(span.content, start, pos - start);
        continue;
      }
      skipped += static_cast<size_t>(char_width(c));
      // Keeps the remaining text in its column: cutting 1 column from a character 2 wide leaves
      // one blank.
      if (skipped > columns) kept.content.append(skipped - columns, ' ');
    }
    if (!kept.content.empty()) rest.spans.push_back(std::move(kept));
  }
  return rest;
}

}  // namespace

void render_line(const Line& line, Rect area, Alignment fallback, Buffer& buffer) {
  if (area.is_empty()) return;
  buffer.set_style(Rect{area.x, area.y, area.width, 1}, line.style);
  const size_t width = line.width();
  const Alignment alignment = line.alignment.value_or(fallback);
  if (width > area.width && alignment == Alignment::Right) {
    buffer.set_line(area.x, area.y, without_leading_columns(line, width - area.width), area.width);
    return;
  }
  // Stays 0 for a line that fills or exceeds the area. When centring with 5 free columns the
  // offset is 2, and the odd column falls on the right.
  size_t offset = 0;
  if (width < area.width) {
    size_t free = area.width - width;
    if (alignment == Alignment::Center) offset = free / 2;
    if (alignment == Alignment::Right) offset = free;
  }
  buffer.set_line(static_cast<uint16_t>(area.x + offset), area.y, line, area.width - offset);
}

}  // namespace talvex::ui
