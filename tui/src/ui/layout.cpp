/*
 * Divides a rectangle along one axis in fractional cells and rounds only at the end. Gaps are
 * taken off first, then each constraint gets a starting size, and the sizes are shrunk or grown to
 * suit the space that is left. The shrink helper changes the sizes in place and returns the unmet
 * deficit, which feeds the next call, so the order of the calls sets which kinds give way first.
 */
#include "ui/layout.h"

#include <algorithm>
#include <cmath>

namespace talvex::ui {
namespace {

using Kind = Constraint::Kind;

// Shrinks the parts whose kind is in `kinds` in proportion to their size,
// by at most `deficit` in total; returns what is still missing.
double shrink(std::vector<double>& sizes, const std::vector<Constraint>& constraints,
              std::initializer_list<Kind> kinds, double deficit) {
  double pool = 0;
  auto selected = [&](size_t i) {
    return std::find(kinds.begin(), kinds.end(), constraints[i].kind) != kinds.end();
  };
  for (size_t i = 0; i < sizes.size(); ++i) {
    if (selected(i)) pool += sizes[i];
  }
  // Also avoids dividing by zero when no part of these kinds has any size left.
  if (pool <= 0 || deficit <= 0) return deficit;
  double taken = std::min(pool, deficit);
  for (size_t i = 0; i < sizes.size(); ++i) {
    // Each selected part loses the same fraction: sizes 30 and 10 with a deficit of 20 become 15
    // and 5.
    if (selected(i)) sizes[i] -= sizes[i] * taken / pool;
  }
  return deficit - taken;
}

}  // namespace

std::vector<Rect> Layout::split(Rect area) const {
  const size_t count = constraints_.size();
  if (count == 0) return {};
  const bool vertical = direction_ == Direction::Vertical;
  const double extent = vertical ? area.height : area.width;
  // Capped so that the space cannot go negative: three parts with spacing 3 in 5 columns want 6,
  // get 5, and leave no space for the parts.
  const double gaps = std::min(extent, static_cast<double>(spacing_) * static_cast<double>(count - 1));
  const double space = extent - gaps;

  std::vector<double> sizes(count);
  for (size_t i = 0; i < count; ++i) {
    const Constraint& c = constraints_[i];
    // Percentages above 100 count as 100. Other kinds start at their value, so a Max part begins
    // at its limit and a Min part at its floor.
    sizes[i] = c.kind == Kind::Percentage ? space * std::min<uint16_t>(c.value, 100) / 100.0
                                          : static_cast<double>(c.value);
  }
  double total = 0;
  for (double size : sizes) total += size;

  if (total > space) {
    // Percentages and maximums give way first, then lengths, then minimums.
    double deficit = total - space;
    deficit = shrink(sizes, constraints_, {Kind::Percentage, Kind::Max}, deficit);
    deficit = shrink(sizes, constraints_, {Kind::Length}, deficit);
    // The result can be ignored: the kinds together hold the whole total, which is never less than
    // the deficit.
    shrink(sizes, constraints_, {Kind::Min}, deficit);
  } else if (total < space && flex_ == Flex::Legacy) {
    // For example, Length 5, Min 3 and Min 3 in 20 columns leave 9 over, so the sizes become 5,
    // 7.5 and 7.5. The boundaries 5, 12.5 and 20 round to 5, 13 and 20, giving widths of 5, 8 and
    // 7.
    double excess = space - total;
    size_t mins = static_cast<size_t>(std::count_if(constraints_.begin(), constraints_.end(),
                                                    [](const Constraint& c) { return c.kind == Kind::Min; }));
    for (size_t i = 0; i < count; ++i) {
      if (mins > 0 && constraints_[i].kind == Kind::Min) sizes[i] += excess / static_cast<double>(mins);
    }
    if (mins == 0) sizes.back() += excess;
  }

  // Boundaries are rounded, so the parts tile the space without gaps.
  std::vector<Rect> parts;
  parts.reserve(count);
  // Derived from the capped total, so gaps narrow below the requested spacing when the area is too
  // small.
  const double gap = count > 1 ? gaps / static_cast<double>(count - 1) : 0;
  const uint16_t origin = vertical ? area.y : area.x;
  double position = 0;
  for (size_t i = 0; i < count; ++i) {
    auto start = static_cast<uint16_t>(std::lround(position));
    auto end = static_cast<uint16_t>(std::lround(std::min(position + sizes[i], extent)));
    uint16_t length = end > start ? static_cast<uint16_t>(end - start) : 0;
    auto offset = static_cast<uint16_t>(origin + start);
    parts.push_back(vertical ? Rect{area.x, offset, area.width, length}
                             : Rect{offset, area.y, length, area.height});
    // Advances by the unrounded size, so rounding errors do not add up from part to part.
    position += sizes[i] + gap;
  }
  return parts;
}

}  // namespace talvex::ui
