#pragma once
// Reading JSON records: the parser that keeps duplicated keys visible, and
// the one reader of a record's members that every JSON record (the broker
// records and the DXtrade wire records alike) goes through, so that they all
// follow the same rules and fail with the same wording:
//
//   invalid type: string, expected an object          (not an object or array)
//   invalid type for field `k`: string, expected a number
//   invalid value for field `k`: 300 is out of range
//   duplicate field `k`
//   missing field `k`
//   field `k`: <the failure inside a nested record or list>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "talvex/error.h"
#include "talvex/optional_number.h"
#include "talvex/pooled_text.h"
#include "talvex/small_text.h"

namespace talvex {

using Json = nlohmann::json;

// Parses text into a Json value. A key given twice in one object is kept,
// but its value is replaced by a discarded marker so that a record reader
// naming that key fails ("duplicate field `x`"); keys a reader does not name
// are ignored, duplicated or not.
Result<Json> parse_json(std::string_view text);

// JsonError "invalid type: {type}, expected {expected}" for a value that is
// not what its reader takes (the type as "null", "boolean", "integer",
// "floating point", "string", "array" or "object").
Error json_type_error(const Json& value, std::string_view expected);

// A JSON value kept as its compact text. A platform field the terminal
// keeps but seldom reads costs the bytes of its text rather than a tree of
// nodes (an order's instrument map is about 30 bytes of text against about
// 480 bytes of tree). The text is pooled (PooledText), so it is meant for
// values that repeat: the orders of one instrument share one copy of its map.
class JsonText {
 public:
  JsonText() = default;
  // The value's compact text; a value read by parse_json always has one.
  JsonText(const Json& value);  // NOLINT(google-explicit-constructor): stands in for a Json field

  // The value again; discarded only if the text was never valid JSON.
  Json value() const;
  // Empty for a default-constructed JsonText.
  const std::string& text() const noexcept;

  friend bool operator==(const JsonText&, const JsonText&) = default;

 private:
  PooledText text_;
};

// Reads the members of one JSON object by key. Every read fills an optional
// field: a member that is missing or null leaves it absent; a member of the
// wrong type, an integer out of range, or a named key given twice fails the
// whole record. Keys no read names are ignored. The first failure sticks:
// later reads are skipped and finish() returns it. A value that is not an
// object fails at once.
class RecordReader {
 public:
  explicit RecordReader(const Json& object);

  // The member under `key`; nullptr when missing or null, and after a
  // failure. A duplicated key fails the record.
  const Json* find(const char* key);

  void text(const char* key, std::optional<std::string>& out);
  void text(const char* key, PooledText& out);
  void text(const char* key, SmallText& out);
  void boolean(const char* key, std::optional<bool>& out);
  // Any JSON number.
  void float64(const char* key, std::optional<double>& out);
  // A JSON integer within Int's range; a floating point number (even 3.0)
  // is the wrong type.
  template <class Int>
  void integer(const char* key, std::optional<Int>& out);
  // Lenient: any number; a string, boolean, array or object reads as absent.
  void lenient_number(const char* key, std::optional<double>& out);
  void lenient_number(const char* key, OptionalNumber& out);
  // A string as is; any other value as its compact JSON text.
  void string_or_number_text(const char* key, std::optional<std::string>& out);
  void string_or_number_text(const char* key, SmallText& out);
  // Any JSON value but null.
  void any(const char* key, std::optional<Json>& out);
  void any(const char* key, std::optional<JsonText>& out);
  // A nested record, read by `read`; its failure fails this record.
  template <class T>
  void record(const char* key, std::optional<T>& out, Result<T> (*read)(const Json&));
  // An array of nested records; one unreadable item fails this record.
  template <class T>
  void list(const char* key, std::optional<std::vector<T>>& out, Result<T> (*read)(const Json&));
  // An array of strings.
  void text_list(const char* key, std::optional<std::vector<std::string>>& out);
  // An object of strings.
  void text_map(const char* key, std::optional<std::map<std::string, std::string>>& out);

  // Members the record cannot do without: a missing key fails the record
  // ("missing field `k`"). required_any takes any value, null included;
  // required_text takes a string only, so null is the wrong type.
  void required_any(const char* key, Json& out);
  void required_text(const char* key, std::string& out);

  // The record read, or the first failure as a JsonError.
  template <class T>
  Result<T> finish(T record) {
    if (error_) return fail(Error::json(*error_));
    return record;
  }

 private:
  // The member under `key`, null included; nullptr when missing (a failure
  // when `required`), duplicated, or after a failure.
  const Json* member(const char* key, bool required);
  bool read_text(const char* key, const Json& value, std::string& out);
  bool read_integer(const char* key, int64_t min, int64_t max, int64_t& out);
  void wrong_type(const char* key, const Json& value, const char* expected);
  void nested_failure(const char* key, const Error& error);

  const Json& object_;
  std::optional<std::string> error_;
};

// A JSON array of records, each read by `read`; any item failing fails the
// list with that item's failure.
template <class T>
Result<std::vector<T>> read_list(const Json& value, Result<T> (*read)(const Json&)) {
  if (!value.is_array()) return fail(json_type_error(value, "an array"));
  std::vector<T> items;
  items.reserve(value.size());
  for (const Json& item : value) {
    auto result = read(item);
    if (!result) return fail(std::move(result.error()));
    items.push_back(std::move(*result));
  }
  return items;
}

template <class Int>
void RecordReader::integer(const char* key, std::optional<Int>& out) {
  static_assert(std::is_signed_v<Int> && sizeof(Int) <= sizeof(int64_t));
  int64_t number = 0;
  if (read_integer(key, std::numeric_limits<Int>::min(), std::numeric_limits<Int>::max(), number)) {
    out = static_cast<Int>(number);
  }
}

template <class T>
void RecordReader::record(const char* key, std::optional<T>& out, Result<T> (*read)(const Json&)) {
  const Json* value = find(key);
  if (!value) return;
  auto result = read(*value);
  if (result) {
    out = std::move(*result);
  } else {
    nested_failure(key, result.error());
  }
}

template <class T>
void RecordReader::list(const char* key, std::optional<std::vector<T>>& out, Result<T> (*read)(const Json&)) {
  const Json* value = find(key);
  if (!value) return;
  if (!value->is_array()) {
    wrong_type(key, *value, "an array");
    return;
  }
  auto items = read_list(*value, read);
  if (items) {
    out = std::move(*items);
  } else {
    nested_failure(key, items.error());
  }
}

}  // namespace talvex
