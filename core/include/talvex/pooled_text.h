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
// Each pooled text also carries what it means in each of the trading
// vocabulary's sets, read once when the text is first pooled: a Spelled<E>
// field is a PooledText that answers with its typed value at no cost.
//
// Thread-safe: interning locks the pool; a pooled value never changes or
// moves.

#include <compare>
#include <concepts>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "talvex/vocabulary.h"

namespace talvex {

namespace detail {

// One pooled text and what it means in each set of the vocabulary (absent
// where it is none of that set's words).
struct PooledWord {
  std::optional<std::string> text;
  std::tuple<std::optional<Side>, std::optional<OrderType>, std::optional<TimeInForce>,
             std::optional<PositionEffect>, std::optional<OrderStatus>>
      meanings;
};

inline const PooledWord absent_word;

}  // namespace detail

class PooledText {
 public:
  using Value = std::optional<std::string>;

  PooledText() noexcept : word_(&detail::absent_word) {}
  PooledText(std::nullopt_t) noexcept : PooledText() {}  // NOLINT(google-explicit-constructor)
  // Each stands in for the optional text it is given.
  PooledText(const Value& value);     // NOLINT(google-explicit-constructor)
  PooledText(std::string_view text);  // NOLINT(google-explicit-constructor)
  PooledText(const std::string& text) : PooledText(std::string_view(text)) {}  // NOLINT
  PooledText(const char* text) : PooledText(std::string_view(text)) {}         // NOLINT

  // The optional text this stands for.
  const Value& optional() const noexcept { return word_->text; }
  operator const Value&() const noexcept { return word_->text; }  // NOLINT(google-explicit-constructor)

  bool has_value() const noexcept { return word_->text.has_value(); }
  explicit operator bool() const noexcept { return has_value(); }
  const std::string& operator*() const noexcept { return *word_->text; }
  const std::string* operator->() const noexcept { return &*word_->text; }
  const std::string& value() const { return word_->text.value(); }
  template <class U>
  std::string value_or(U&& fallback) const {
    return word_->text.value_or(std::forward<U>(fallback));
  }
  void reset() noexcept { word_ = &detail::absent_word; }

  // Equal values share one pooled copy, so equality is identity.
  friend bool operator==(const PooledText& a, const PooledText& b) noexcept { return a.word_ == b.word_; }
  friend bool operator==(const PooledText& a, const Value& b) { return a.optional() == b; }
  template <class T>
  requires(!std::derived_from<T, PooledText>) friend bool operator==(const PooledText& a, const T& b) {
    return a.optional() == b;
  }
  friend auto operator<=>(const PooledText& a, const PooledText& b) { return a.optional() <=> b.optional(); }

 protected:
  const detail::PooledWord& word() const noexcept { return *word_; }

 private:
  const detail::PooledWord* word_;
};

// A word of one of the vocabulary's sets as the broker spelled it: the
// spelling, which the journal writes and the screen shows, and the typed
// value it stands for. typed() is absent when the broker said nothing or a
// word the set does not have; a status the terminal does not know reads as
// OrderStatus::Other.
template <class E>
class Spelled : public PooledText {
 public:
  using PooledText::PooledText;

  std::optional<E> typed() const noexcept { return std::get<std::optional<E>>(word().meanings); }
};

// Writes the text, or nothing when absent (for test failure messages).
std::ostream& operator<<(std::ostream& out, const PooledText& text);

}  // namespace talvex
