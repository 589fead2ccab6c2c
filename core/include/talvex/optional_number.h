#pragma once
// An optional number in 8 bytes instead of 16, for the numbers of the
// thousands of orders a session holds. Absence is one signalling-NaN bit
// pattern, which no arithmetic, parser or broker produces; a NaN that is
// stored stays a NaN (kept as the standard quiet NaN), so only absence reads
// as absent. Reads, writes and compares as std::optional<double> does, and
// converts to one.

#include <bit>
#include <cstdint>
#include <iosfwd>
#include <limits>
#include <optional>

namespace talvex {

class OptionalNumber {
 public:
  constexpr OptionalNumber() noexcept = default;
  constexpr OptionalNumber(std::nullopt_t) noexcept {}  // NOLINT(google-explicit-constructor)
  // NOLINTNEXTLINE(google-explicit-constructor)
  constexpr OptionalNumber(double value) noexcept : bits_(stored(value)) {}
  // NOLINTNEXTLINE(google-explicit-constructor)
  constexpr OptionalNumber(const std::optional<double>& value) noexcept
      : bits_(value ? stored(*value) : kAbsent) {}

  constexpr bool has_value() const noexcept { return bits_ != kAbsent; }
  constexpr explicit operator bool() const noexcept { return has_value(); }
  // The number; only meaningful when present, as with std::optional.
  constexpr double operator*() const noexcept { return std::bit_cast<double>(bits_); }
  double value() const { return optional().value(); }
  constexpr double value_or(double fallback) const noexcept { return has_value() ? **this : fallback; }
  constexpr void reset() noexcept { bits_ = kAbsent; }

  constexpr std::optional<double> optional() const noexcept {
    return has_value() ? std::optional<double>(**this) : std::nullopt;
  }
  constexpr operator std::optional<double>() const noexcept { return optional(); }  // NOLINT

  friend constexpr bool operator==(OptionalNumber a, OptionalNumber b) noexcept {
    return a.optional() == b.optional();
  }
  friend constexpr bool operator==(OptionalNumber a, double b) noexcept { return a.has_value() && *a == b; }
  friend constexpr bool operator==(OptionalNumber a, std::nullopt_t) noexcept { return !a.has_value(); }

 private:
  // Exponent all ones, quiet bit clear, a payload of our own.
  static constexpr uint64_t kAbsent = 0x7ff0'0000'0000'0a5eULL;

  static constexpr uint64_t stored(double value) noexcept {
    if (value != value) return std::bit_cast<uint64_t>(std::numeric_limits<double>::quiet_NaN());
    return std::bit_cast<uint64_t>(value);
  }

  uint64_t bits_ = kAbsent;
};

// Writes the number, or nothing when absent (for test failure messages).
std::ostream& operator<<(std::ostream& out, OptionalNumber number);

}  // namespace talvex
