/*
 * Keeps a grid of styled cells in one row-major vector, addressed by absolute coordinates through
 * index_of. Text enters through set_string and set_line, which both end in set_stringn; that
 * method keeps a wide character paired with the empty-symbol cell on its right. diff relies on
 * this pairing to skip hidden columns when it compares two buffers, and it returns pointers into
 * the newer one, so that buffer must stay alive and unresized while the result is used.
 */
#include "ui/buffer.h"

#include <algorithm>
#include <ostream>

#include "talvex/unicode.h"

namespace talvex::ui {
namespace {

// The empty symbol marks the second column of a wide character.
bool is_continuation(const Cell& cell) {
  return cell.symbol.empty();
}

}  // namespace

void Cell::set_style(const Style& style) {
  if (style.fg) fg = *style.fg;
  if (style.bg) bg = *style.bg;
  // Removal is applied after addition, so a flag named in both sets ends up cleared.
  modifier = static_cast<Modifiers>((modifier | style.add_modifier) & ~style.sub_modifier);
}

Style Cell::style() const {
  Style style;
  style.fg = fg;
  style.bg = bg;
  style.add_modifier = modifier;
  return style;
}

Buffer::Buffer(Rect area) : area_(area), cells_(area.area()) {}

// Does no bounds check, so callers must clip first. With an area at (10, 5) that is 80 wide, (12,
// 6) gives 1 * 80 + 2 = 82.
size_t Buffer::index_of(uint16_t x, uint16_t y) const {
  return size_t{static_cast<uint16_t>(y - area_.y)} * area_.width + static_cast<uint16_t>(x - area_.x);
}

Cell& Buffer::cell(uint16_t x, uint16_t y) {
  return cells_[index_of(x, y)];
}
const Cell& Buffer::cell(uint16_t x, uint16_t y) const {
  return cells_[index_of(x, y)];
}

uint16_t Buffer::set_stringn(uint16_t x, uint16_t y, std::string_view text, size_t max_width,
                             const Style& style) {
  if (y < area_.top() || y >= area_.bottom() || x < area_.left() || x >= area_.right()) return x;
  // An absolute, exclusive column. Taking the minimum before adding x keeps the SIZE_MAX passed by
  // set_string from overflowing the sum.
  const size_t limit = size_t{x} + std::min<size_t>(max_width, area_.right() - x);
  // Lets a combining mark find its base character; while it is null, a mark at the start of the
  // text is dropped.
  Cell* last_written = nullptr;
  for (size_t pos = 0; pos < text.size();) {
    size_t start = pos;
    char32_t c = 0;
    int width = 1;
    if (const auto byte = static_cast<unsigned char>(text[pos]); byte >= 0x20 && byte < 0x7f) {
      c = byte;  // printable ASCII, most of what the screen shows
      ++pos;
    } else {
      c = next_code_point(text, pos);
      width = char_width(c);
    }
    if (width == 0) {
      // A combining mark joins the character before it; controls are dropped.
      if (last_written != nullptr && c >= 0x300) last_written->symbol.append(text.substr(start, pos - start));
      continue;
    }
    // Stops instead of skipping ahead, so narrower characters after a wide one that does not fit
    // are not drawn either.
    if (size_t{x} + static_cast<size_t>(width) > limit) break;
    // Overwriting half of a wide character blanks its other half.
    if (x > area_.left() && is_continuation(cell(x, y))) cell(static_cast<uint16_t>(x - 1), y).symbol = " ";
    uint16_t after = static_cast<uint16_t>(x + width);
    // The same repair on the right: a narrow character written at column 4 over a wide one in
    // columns 4 and 5 turns column 5 into a blank.
    if (after < area_.right() && is_continuation(cell(after, y))) cell(after, y).symbol = " ";

    Cell& target = cell(x, y);
    target.symbol.assign(text.substr(start, pos - start));
    // Stores the encoding of U+FFFD itself instead of the source bytes, which may differ from it
    // if they were malformed.
    if (c == 0xFFFD) target.symbol = "\xEF\xBF\xBD";
    target.set_style(style);
    last_written = &target;
    for (uint16_t extra = 1; extra < width; ++extra) {
      Cell& hidden = cell(static_cast<uint16_t>(x + extra), y);
      // The hidden column takes the style too; otherwise it would keep the colours of whatever was
      // drawn there before.
      hidden.symbol.clear();
      hidden.set_style(style);
    }
    x = after;
  }
  return x;
}

uint16_t Buffer::set_string(uint16_t x, uint16_t y, std::string_view text, const Style& style) {
  return set_stringn(x, y, text, SIZE_MAX, style);
}

uint16_t Buffer::set_line(uint16_t x, uint16_t y, const Line& line, size_t max_width) {
  size_t remaining = max_width;
  for (const Span& span : line.spans) {
    if (remaining == 0) break;
    uint16_t end = set_stringn(x, y, span.content, remaining, line.style.patch(span.style));
    // Subtracts the columns really used, not the span's full width. A span that stops before a
    // wide character thus leaves its spare column to the next span.
    remaining -= std::min<size_t>(remaining, end - x);
    x = end;
  }
  return x;
}

void Buffer::set_style(Rect area, const Style& style) {
  // Most widgets lay an empty style over their area: nothing to change.
  if (!style.fg && !style.bg && style.add_modifier == Modifier::NONE && style.sub_modifier == Modifier::NONE)
    return;
  Rect clipped = area.intersection(area_);
  if (clipped.is_empty()) return;
  for (uint16_t y = clipped.top(); y < clipped.bottom(); ++y) {
    // Cells of one row are contiguous, so a single lookup per row is enough; the clipping keeps
    // the index inside that row.
    Cell* row = &cell(clipped.left(), y);
    for (uint16_t i = 0; i < clipped.width; ++i) row[i].set_style(style);
  }
}

void Buffer::reset() {
  std::fill(cells_.begin(), cells_.end(), Cell{});
}

void Buffer::resize(Rect area) {
  area_ = area;
  cells_.assign(area.area(), Cell{});
}

std::vector<std::pair<std::pair<uint16_t, uint16_t>, const Cell*>> Buffer::diff(const Buffer& next) const {
  return diff(next, next.area_);
}

std::vector<std::pair<std::pair<uint16_t, uint16_t>, const Cell*>> Buffer::diff(const Buffer& next,
                                                                                Rect within) const {
  std::vector<std::pair<std::pair<uint16_t, uint16_t>, const Cell*>> changes;
  // With different areas the same coordinates need not exist in both buffers, so nothing is
  // compared and `within` is ignored.
  const bool everything = next.area_ != area_;
  const Rect area = everything ? next.area_ : next.area_.intersection(within);
  for (uint16_t y = area.top(); y < area.bottom(); ++y) {
    for (uint16_t x = area.left(); x < area.right(); ++x) {
      const Cell& now = next.cell(x, y);
      if (is_continuation(now)) continue;
      // The test of `everything` comes first, so this buffer is read only when both areas are
      // equal. When two narrow characters replace a wide one, both cells are reported, because the
      // old second cell held the empty symbol.
      if (everything || now != cell(x, y)) changes.push_back({{x, y}, &now});
    }
  }
  return changes;
}

std::string Buffer::text() const {
  std::string text;
  for (uint16_t y = area_.top(); y < area_.bottom(); ++y) {
    if (y > area_.top()) text += '\n';
    // A continuation cell adds nothing, so a wide character appears once and a row may have fewer
    // characters than columns.
    for (uint16_t x = area_.left(); x < area_.right(); ++x) text += cell(x, y).symbol;
  }
  return text;
}

}  // namespace talvex::ui
