#pragma once
// Drawing a symbol's recent last prices as a row of block glyphs: eighth
// blocks where the font has them, the four shades on the Linux console,
// whose font lacks most eighth blocks.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "screen/trend_history.h"

namespace talvex {

enum class GlyphSet {
  Eighths,  // ▁▂▃▄▅▆▇█
  Shades,   // ░▒▓█
};

// The glyph set for the terminal named by TERM: Shades for the Linux
// console ("linux" and its "linux-…" variants), Eighths otherwise (and
// when TERM is unset).
GlyphSet glyph_set_for_term(const char* term);

// `width` glyphs over the trend window ending at the newest sample: column
// i shows the last price at the end of its share of the window, scaled
// between the lowest and highest price shown (all at the lowest glyph when
// they are equal); columns before the first sample are blank.
std::string trend_text(const std::vector<TrendHistory::Sample>& samples, size_t width, GlyphSet glyphs);

}  // namespace talvex
