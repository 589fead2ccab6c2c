#pragma once
// An optional text that is stored once per distinct value: the field holds
// a pointer into a process-wide pool, so the thousands of orders that say
// "WORKING", "BUY" or "AAPL" hold one copy of each between them, and a field
// costs 8 bytes instead of 40. Reads behave as std::optional<std::string>
// reads do (and a PooledText converts to one); writes intern the new value.
//
// Meant for fields with few distinct values (an order's status, side, type,
// time in force, instrument, account): the pool is never emptied, so an
// order id or a time would make it grow with every order.
//
// Thread-safe: interning locks the pool; a pooled value never changes or
// moves.

#include <compare>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace talvex {

namespace detail {
inline const std::optional<std::string> absent_text;
}  // namespace detail

class PooledText {
 public:
  using Value = std::optional<std::string>;

  PooledText() noexcept : value_(&detail::absent_text) {}
  PooledText(std::nullopt_t) noexcept : PooledText() {}  // NOLINT(google-explicit-constructor)
  // Each stands in for the optional text it is given.
  PooledText(const Value& value);     // NOLINT(google-explicit-constructor)
  PooledText(std::string_view text);  // NOLINT(google-explicit-constructor)
  PooledText(const std::string& text) : PooledText(std::string_view(text)) {}  // NOLINT
  PooledText(const char* text) : PooledText(std::string_view(text)) {}         // NOLINT

  // The optional text this stands for.
  const Value& optional() const noexcept { return *value_; }
  operator const Value&() const noexcept { return *value_; }  // NOLINT(google-explicit-constructor)

  bool has_value() const noexcept { return value_->has_value(); }
  explicit operator bool() const noexcept { return has_value(); }
  const std::string& operator*() const noexcept { return **value_; }
  const std::string* operator->() const noexcept { return &**value_; }
  const std::string& value() const { return value_->value(); }
  template <class U>
  std::string value_or(U&& fallback) const {
    return value_->value_or(std::forward<U>(fallback));
  }
  void reset() noexcept { value_ = &detail::absent_text; }

  // Equal values share one pooled copy, so equality is identity.
  friend bool operator==(const PooledText& a, const PooledText& b) noexcept { return a.value_ == b.value_; }
  friend bool operator==(const PooledText& a, const Value& b) { return a.optional() == b; }
  template <class T>
  friend bool operator==(const PooledText& a, const T& b) {
    return a.optional() == b;
  }
  friend auto operator<=>(const PooledText& a, const PooledText& b) { return a.optional() <=> b.optional(); }

 private:
  const Value* value_;
};

// Writes the text, or nothing when absent (for test failure messages).
std::ostream& operator<<(std::ostream& out, const PooledText& text);

}  // namespace talvex
