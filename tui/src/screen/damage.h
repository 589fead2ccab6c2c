#pragma once
// Which regions of the screen a loop pass must draw again. A quote changes
// the quote line or one watchlist row, new account figures the account
// box, an order list the orders table; keys, resizes and anything not
// sorted out redraw it all.

#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace talvex {

enum class Region : uint8_t { Header, Account, Quote, Watchlist, Positions, Orders, Footer };

class Damage {
 public:
  constexpr Damage() = default;
  constexpr Damage(std::initializer_list<Region> regions) {
    for (Region region : regions) bits_ |= bit(region);
  }
  static constexpr Damage all() { return Damage(kAll); }
  // One row of the watchlist (rows past the 64th: the whole panel).
  static constexpr Damage watchlist_row(size_t row) {
    Damage damage;
    if (row < kTrackedRows) {
      damage.watchlist_rows_ = uint64_t{1} << row;
    } else {
      damage.bits_ = bit(Region::Watchlist);
    }
    return damage;
  }

  // True when the whole region is to be drawn again.
  constexpr bool has(Region region) const { return (bits_ & bit(region)) != 0; }
  // True when watchlist row `row` is to be drawn again, alone or with the panel.
  constexpr bool has_watchlist_row(size_t row) const {
    return has(Region::Watchlist) || (row < kTrackedRows && (watchlist_rows_ >> row & 1U) != 0);
  }
  // The watchlist rows to draw again, one bit each, besides whole regions.
  constexpr uint64_t watchlist_rows() const { return watchlist_rows_; }
  constexpr bool any() const { return bits_ != 0 || watchlist_rows_ != 0; }
  constexpr bool whole() const { return bits_ == kAll; }

  constexpr Damage& operator|=(Damage other) {
    bits_ |= other.bits_;
    watchlist_rows_ |= other.watchlist_rows_;
    return *this;
  }
  friend constexpr bool operator==(Damage, Damage) = default;

 private:
  static constexpr size_t kTrackedRows = 64;
  static constexpr uint8_t kAll = (1U << (static_cast<unsigned>(Region::Footer) + 1)) - 1;
  static constexpr uint8_t bit(Region region) {
    return static_cast<uint8_t>(1U << static_cast<unsigned>(region));
  }
  explicit constexpr Damage(uint8_t bits) : bits_(bits) {}

  uint8_t bits_ = 0;
  uint64_t watchlist_rows_ = 0;
};

}  // namespace talvex
