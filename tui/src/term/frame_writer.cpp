#include "term/frame_writer.h"

#include <curses.h>
#include <term.h>

#include "talvex/unicode.h"

namespace talvex::term {
namespace {

// Up to this many unchanged cells between two changes are written again
// rather than jumped over: a cursor address costs six bytes or more.
constexpr int kMaxRewrittenGap = 4;

std::string terminfo_string(const char* name) {
  const char* value = tigetstr(const_cast<char*>(name));
  if (value == nullptr || value == reinterpret_cast<const char*>(-1)) return {};
  return value;
}

std::string with_parameters(const std::string& format, int first, int second = 0) {
  if (format.empty()) return {};
  const char* expanded = tiparm(format.c_str(), first, second);
  return expanded != nullptr ? std::string(expanded) : std::string();
}

}  // namespace

Capabilities Capabilities::from_terminfo() {
  Capabilities caps;
  caps.address = terminfo_string("cup");
  caps.erase_all = terminfo_string("clear");
  caps.plain = terminfo_string("sgr0");
  caps.bold = terminfo_string("bold");
  caps.default_colours = terminfo_string("op");
  caps.foreground = terminfo_string("setaf");
  caps.background = terminfo_string("setab");
  const int colors = tigetnum(const_cast<char*>("colors"));
  caps.colors = caps.foreground.empty() || colors < 8 ? 0 : colors;
  caps.safe_last_cell = tigetflag(const_cast<char*>("am")) <= 0 || tigetflag(const_cast<char*>("xenl")) > 0;
  return caps;
}

FrameWriter::FrameWriter(const Capabilities& capabilities) : caps_(capabilities) {
  if (caps_.colors == 0) return;
  for (int number = 0; number < 16 && number < caps_.colors; ++number) {
    foreground_[static_cast<size_t>(number)] = with_parameters(caps_.foreground, number);
    background_[static_cast<size_t>(number)] = with_parameters(caps_.background, number);
  }
}

FrameWriter::Pen FrameWriter::pen_of(const ui::Cell& cell) const {
  Pen pen{.fg = -1, .bg = -1, .bold = cell.bold()};
  if (caps_.colors == 0) return pen;
  auto number = [&](ui::Color color, bool brightens) {
    if (color == ui::Color::Reset) return -1;
    int value = static_cast<int>(color) - 1;  // Black is 0 … White is 15
    if (value >= 8 && caps_.colors < 16) {
      // An 8-colour terminal shows the bright colours as bold.
      if (brightens) pen.bold = true;
      value -= 8;
    }
    return value;
  };
  pen.fg = number(cell.fg, true);
  pen.bg = number(cell.bg, false);
  return pen;
}

void FrameWriter::set_pen(const Pen& pen, std::string& out) {
  if (pen_known_ && pen == pen_) return;
  const bool to_default_colour = (pen.fg == -1 && pen_.fg != -1) || (pen.bg == -1 && pen_.bg != -1);
  // Bold is turned off only by the plain-attributes string, which also
  // brings back the default colours.
  if (!pen_known_ || (pen_.bold && !pen.bold) || (to_default_colour && caps_.default_colours.empty())) {
    out += caps_.plain;
    pen_ = Pen{};
    pen_known_ = true;
  }
  if (pen.bold && !pen_.bold) out += caps_.bold;
  if ((pen.fg == -1 && pen_.fg != -1) || (pen.bg == -1 && pen_.bg != -1)) {
    out += caps_.default_colours;
    pen_.fg = pen_.bg = -1;
  }
  if (pen.fg != pen_.fg) out += foreground_[static_cast<size_t>(pen.fg)];
  if (pen.bg != pen_.bg) out += background_[static_cast<size_t>(pen.bg)];
  pen_ = pen;
}

void FrameWriter::move_to(uint16_t x, uint16_t y, const ui::Buffer& next, std::string& out) {
  if (cursor_y_ == y && cursor_x_ == x) return;
  // A short run of unchanged plain cells in the current colours is cheaper
  // to write again than to jump over.
  if (cursor_y_ == y && cursor_x_ < x && x - cursor_x_ <= kMaxRewrittenGap && pen_known_) {
    bool plain = true;
    for (int gap = cursor_x_; gap < x && plain; ++gap) {
      const ui::Cell& cell = next.cell(static_cast<uint16_t>(gap), y);
      plain = cell.symbol.size() == 1 && static_cast<unsigned char>(cell.symbol[0]) < 0x80 &&
              pen_of(cell) == pen_;
    }
    if (plain) {
      for (int gap = cursor_x_; gap < x; ++gap) out += next.cell(static_cast<uint16_t>(gap), y).symbol;
      cursor_x_ = x;
      return;
    }
  }
  out += with_parameters(caps_.address, y, x);
  cursor_x_ = x;
  cursor_y_ = y;
}

void FrameWriter::put(const ui::Cell& cell, uint16_t x, uint16_t right, std::string& out) {
  out += cell.symbol.empty() ? std::string_view(" ") : std::string_view(cell.symbol);
  const bool narrow_ascii = cell.symbol.size() <= 1;
  // After the last column the cursor waits to wrap; after a wide character
  // terminals disagree on where it is. Either way the next cell is addressed.
  if (x + 1 >= right || (!narrow_ascii && talvex::display_width(cell.symbol) != 1)) {
    cursor_x_ = cursor_y_ = -1;
  } else {
    ++cursor_x_;
  }
}

void FrameWriter::present(ui::Buffer& shown, const ui::Buffer& next, ui::Rect within, std::string& out) {
  const ui::Rect area = next.area();
  const auto right = static_cast<uint16_t>(area.right());
  for (const auto& [position, cell] : shown.diff(next, within)) {
    const auto [x, y] = position;
    if (!caps_.safe_last_cell && x + 1 == right && y + 1 == area.bottom()) continue;
    move_to(x, y, next, out);
    set_pen(pen_of(*cell), out);
    put(*cell, x, right, out);
    shown.cell(x, y) = *cell;
  }
}

void FrameWriter::blank_screen(std::string& out) {
  out += caps_.plain;
  pen_ = Pen{};
  pen_known_ = true;
  out += caps_.erase_all;
  cursor_x_ = cursor_y_ = 0;
}

void FrameWriter::settle(std::string& out) {
  set_pen(Pen{}, out);
  if (cursor_x_ != 0 || cursor_y_ != 0) out += with_parameters(caps_.address, 0, 0);
  cursor_x_ = cursor_y_ = 0;
}

}  // namespace talvex::term
