#pragma once
// An optional text in 24 bytes, for an order's ids and times: up to 23
// characters are kept in place (an id, or a time as "2023-11-14T22:13:20Z"),
// a longer text on the heap at its exact size. A std::optional<std::string>
// takes 40 bytes, and 48 more on the heap for a text past 15 characters.
//
// Reads as std::optional<std::string> reads, except that the text is handed
// out as a std::string_view (valid while the SmallText is unchanged); it
// converts to an optional std::string, and compares with one.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace talvex {

class SmallText {
 public:
  // The longest text kept in place.
  static constexpr std::size_t kInline = 23;

  SmallText() noexcept { state() = kAbsent; }
  SmallText(std::nullopt_t) noexcept : SmallText() {}  // NOLINT(google-explicit-constructor)
  // Each stands in for the optional text it is given.
  SmallText(std::string_view text) { assign(text); }  // NOLINT(google-explicit-constructor)
  SmallText(const std::string& text) : SmallText(std::string_view(text)) {}  // NOLINT
  SmallText(const char* text) : SmallText(std::string_view(text)) {}         // NOLINT
  SmallText(const std::optional<std::string>& text) : SmallText() {          // NOLINT
    if (text) assign(*text);
  }
  SmallText(const SmallText& other) : SmallText() {
    if (other) assign(*other);
  }
  SmallText(SmallText&& other) noexcept;
  SmallText& operator=(const SmallText& other);
  SmallText& operator=(SmallText&& other) noexcept;
  ~SmallText() { release(); }

  bool has_value() const noexcept { return state() != kAbsent; }
  explicit operator bool() const noexcept { return has_value(); }
  // The text; empty when absent.
  std::string_view operator*() const noexcept;
  std::string value_or(std::string_view fallback) const {
    return std::string(has_value() ? **this : fallback);
  }
  void reset() noexcept;

  std::optional<std::string> optional() const;
  operator std::optional<std::string>() const { return optional(); }  // NOLINT(google-explicit-constructor)

  friend bool operator==(const SmallText& a, const SmallText& b) noexcept {
    return a.has_value() == b.has_value() && (!a || *a == *b);
  }
  friend bool operator==(const SmallText& a, std::string_view b) noexcept { return a && *a == b; }
  friend bool operator==(const SmallText& a, const std::string& b) noexcept { return a && *a == b; }
  friend bool operator==(const SmallText& a, const char* b) noexcept { return a && *a == b; }
  friend bool operator==(const SmallText& a, const std::optional<std::string>& b) noexcept {
    return a.has_value() == b.has_value() && (!a || *a == *b);
  }
  friend bool operator==(const SmallText& a, std::nullopt_t) noexcept { return !a; }
  // Absent first, as with std::optional.
  friend std::strong_ordering operator<=>(const SmallText& a, const SmallText& b) noexcept {
    if (!a || !b) return a.has_value() <=> b.has_value();
    return *a <=> *b;
  }

 private:
  // The last byte says where the text is: kAbsent, kOnHeap, or its length
  // when it is kept in place.
  static constexpr uint8_t kAbsent = 0xff;
  static constexpr uint8_t kOnHeap = 0xfe;

  // A heap text: where and how long, kept in the first bytes.
  struct Heap {
    char* data;
    std::size_t size;
  };

  uint8_t& state() noexcept { return reinterpret_cast<uint8_t&>(bytes_[kInline]); }
  uint8_t state() const noexcept { return static_cast<uint8_t>(bytes_[kInline]); }
  Heap heap() const noexcept;
  void set_heap(Heap heap) noexcept;
  // Frees a heap text; leaves the state as it was.
  void release() noexcept;
  // Sets the text, once the old one is released.
  void assign(std::string_view text);

  alignas(Heap) char bytes_[kInline + 1];
};

static_assert(sizeof(SmallText) == 24);

// Writes the text, or nothing when absent (for test failure messages).
std::ostream& operator<<(std::ostream& out, const SmallText& text);

}  // namespace talvex
