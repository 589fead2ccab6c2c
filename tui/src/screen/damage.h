#pragma once
// Which regions of the screen a loop pass must draw again. A quote changes
// the quote line, new account figures the account box, an order list the
// orders table; keys, resizes and anything not sorted out redraw it all.

#include <cstdint>
#include <initializer_list>

namespace talvex {

enum class Region : uint8_t { Header, Account, Quote, Positions, Orders, Footer };

class Damage {
 public:
  constexpr Damage() = default;
  constexpr Damage(std::initializer_list<Region> regions) {
    for (Region region : regions) bits_ |= bit(region);
  }
  static constexpr Damage all() { return Damage(kAll); }

  constexpr bool has(Region region) const { return (bits_ & bit(region)) != 0; }
  constexpr bool any() const { return bits_ != 0; }
  constexpr bool whole() const { return bits_ == kAll; }

  constexpr Damage& operator|=(Damage other) {
    bits_ |= other.bits_;
    return *this;
  }
  friend constexpr bool operator==(Damage, Damage) = default;

 private:
  static constexpr uint8_t kAll = (1U << (static_cast<unsigned>(Region::Footer) + 1)) - 1;
  static constexpr uint8_t bit(Region region) {
    return static_cast<uint8_t>(1U << static_cast<unsigned>(region));
  }
  explicit constexpr Damage(uint8_t bits) : bits_(bits) {}

  uint8_t bits_ = 0;
};

}  // namespace talvex
