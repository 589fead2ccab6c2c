#pragma once
// Reading a buffer back in tests: a row's text as the terminal would show
// it, where a text starts in a row, and what the cell there looks like.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "ui/buffer.h"

namespace talvex::ui {

// What a cell looks like: Look{Color::Black, Color::Cyan, true} is bold
// black on cyan.
struct Look {
  Color fg = Color::Reset;
  Color bg = Color::Reset;
  bool bold = false;

  friend bool operator==(const Look&, const Look&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Look& look) {
    return out << "fg " << static_cast<int>(look.fg) << " bg " << static_cast<int>(look.bg)
               << (look.bold ? " bold" : "");
  }
};

// The symbols of row y, left to right.
inline std::string row_text(const Buffer& buffer, uint16_t y) {
  std::string text;
  const Rect area = buffer.area();
  if (y < area.top() || y >= area.bottom()) return text;
  for (uint16_t x = area.left(); x < area.right(); ++x) text += buffer.cell(x, y).symbol;
  return text;
}

// Row y without its trailing blanks.
inline std::string row_trimmed(const Buffer& buffer, uint16_t y) {
  std::string text = row_text(buffer, y);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// The column where `needle` first starts in row y, if it is there.
inline std::optional<uint16_t> find_in_row(const Buffer& buffer, uint16_t y, std::string_view needle) {
  const std::string text = row_text(buffer, y);
  const size_t at = text.find(needle);
  if (at == std::string::npos) return std::nullopt;
  size_t bytes = 0;
  const Rect area = buffer.area();
  for (uint16_t x = area.left(); x < area.right(); ++x) {
    const std::string& symbol = buffer.cell(x, y).symbol;
    if (bytes == at && !symbol.empty()) return x;
    bytes += symbol.size();
  }
  return std::nullopt;
}

// The look of the cell where `needle` first starts in row y, if it is there.
inline std::optional<Look> look_of(const Buffer& buffer, uint16_t y, std::string_view needle) {
  auto x = find_in_row(buffer, y, needle);
  if (!x) return std::nullopt;
  const Cell& found = buffer.cell(*x, y);
  return Look{found.fg, found.bg, found.bold()};
}

}  // namespace talvex::ui
