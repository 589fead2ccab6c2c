/*
 * Picks a glyph set from the terminal name and draws price samples as text of a fixed number of
 * columns. One pass over the samples, which must be ordered oldest first, gives each column a
 * price; a second finds the range; a third maps prices to glyphs.
 */
#include "screen/trend_glyphs.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <span>

namespace talvex {
namespace {

constexpr std::array<std::string_view, 8> kEighths{"▁", "▂", "▃", "▄", "▅", "▆", "▇", "█"};
constexpr std::array<std::string_view, 4> kShades{"░", "▒", "▓", "█"};

std::span<const std::string_view> levels_of(GlyphSet glyphs) {
  if (glyphs == GlyphSet::Shades) return kShades;
  return kEighths;
}

}  // namespace

GlyphSet glyph_set_for_term(const char* term) {
  if (term == nullptr) return GlyphSet::Eighths;
  const std::string_view name(term);
  return name == "linux" || name.starts_with("linux-") ? GlyphSet::Shades : GlyphSet::Eighths;
}

std::string trend_text(const std::vector<TrendHistory::Sample>& samples, size_t width, GlyphSet glyphs) {
  if (samples.empty() || width == 0) return std::string(width, ' ');
  const auto end = samples.back().at;
  const auto start = end - TrendHistory::kWindow;
  // Milliseconds keep the division below fine enough: with 7 columns the first ends at 8571 ms,
  // not 8 s.
  const std::chrono::milliseconds window = TrendHistory::kWindow;
  // The price at the end of each column's share of the window.
  std::vector<std::optional<double>> columns(width);
  auto sample = samples.begin();
  // Carried from column to column, so a column without a new sample repeats the previous price.
  std::optional<double> price;
  for (size_t column = 0; column < width; ++column) {
    const auto column_end = start + window * static_cast<int64_t>(column + 1) / static_cast<int64_t>(width);
    while (sample != samples.end() && sample->at <= column_end) price = (sample++)->last;
    columns[column] = price;
  }
  double low = INFINITY;
  double high = -INFINITY;
  for (const auto& value : columns) {
    if (!value) continue;
    low = std::min(low, *value);
    high = std::max(high, *value);
  }
  const auto levels = levels_of(glyphs);
  std::string text;
  for (const auto& value : columns) {
    if (!value) {
      text += ' ';
      continue;
    }
    // Equal prices would otherwise divide zero by zero.
    const double share = high > low ? (*value - low) / (high - low) : 0.0;
    // Halfway rounds up: a share of 0.5 over eight levels is 3.5, giving index 4.
    const auto level = static_cast<size_t>(std::lround(share * static_cast<double>(levels.size() - 1)));
    text += levels[std::min(level, levels.size() - 1)];
  }
  return text;
}

}  // namespace talvex
