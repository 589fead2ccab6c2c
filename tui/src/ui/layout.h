#pragma once
// Splitting a rectangle into rows or columns by constraints.

#include <cstdint>
#include <vector>

#include "ui/rect.h"

namespace talvex::ui {

struct Constraint {
  enum class Kind { Length, Min, Max, Percentage };
  Kind kind = Kind::Length;
  uint16_t value = 0;

  static constexpr Constraint length(uint16_t n) { return {Kind::Length, n}; }
  static constexpr Constraint min(uint16_t n) { return {Kind::Min, n}; }
  static constexpr Constraint max(uint16_t n) { return {Kind::Max, n}; }
  static constexpr Constraint percentage(uint16_t p) { return {Kind::Percentage, p}; }

  friend constexpr bool operator==(const Constraint&, const Constraint&) = default;
};

enum class Direction { Vertical, Horizontal };

// Where space left over after every constraint is met goes.
enum class Flex {
  Legacy,  // to the Min constraints (shared evenly), else to the last part
  Start,   // nowhere: the parts are packed at the start, the rest stays free
};

// Sizes: Length(n) is n, Percentage(p) is p % of the space (rounded at the
// boundaries, so 40 % / 60 % of 33 rows gives 13 and 20), Min(n) at least n,
// Max(n) at most n. When the space is too small, percentages give way first,
// then lengths (in proportion), then minimums; parts never overlap.
class Layout {
 public:
  static Layout vertical(std::vector<Constraint> constraints) {
    return Layout(Direction::Vertical, std::move(constraints));
  }
  static Layout horizontal(std::vector<Constraint> constraints) {
    return Layout(Direction::Horizontal, std::move(constraints));
  }

  Layout& spacing(uint16_t cells) {
    spacing_ = cells;
    return *this;
  }
  Layout& flex(Flex how) {
    flex_ = how;
    return *this;
  }

  // One rectangle per constraint, in order.
  std::vector<Rect> split(Rect area) const;

 private:
  Layout(Direction direction, std::vector<Constraint> constraints)
      : direction_(direction), constraints_(std::move(constraints)) {}

  Direction direction_;
  std::vector<Constraint> constraints_;
  uint16_t spacing_ = 0;
  Flex flex_ = Flex::Legacy;
};

}  // namespace talvex::ui
