#pragma once
// Strict readers for the platform's small wire records (quotes, accounts,
// suggestions). A member that is missing or null stays absent; a member of
// the wrong JSON type, or named twice in its object, makes the whole record
// unreadable. Failures are plain texts that end up in debug lines and
// "Failed to read JSON: {}" errors.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "talvex/types.h"

namespace talvex::dxtrade {

template <class T>
using WireResult = std::expected<T, std::string>;
using WireStatus = std::expected<void, std::string>;

// "invalid type: string, expected a number".
std::string wire_type_error(const Json& value, std::string_view expected);

// Fails for a member whose key was given twice (parse_json marks it).
WireStatus refuse_duplicate(std::string_view key, const Json& member);

WireStatus read_field(std::string_view key, const Json& member, std::optional<std::string>& out);
WireStatus read_field(std::string_view key, const Json& member, std::optional<double>& out);
WireStatus read_field(std::string_view key, const Json& member, std::optional<int64_t>& out);
WireStatus read_field(std::string_view key, const Json& member, std::optional<bool>& out);
WireStatus read_field(std::string_view key, const Json& member, std::optional<std::vector<std::string>>& out);
// Any JSON value, null included.
WireStatus read_any(std::string_view key, const Json& member, Json& out);

// Calls read_member(key, value) for every member of an object, in key
// order, and stops at the first failure. Not an object: a failure.
template <class ReadMember>
WireStatus read_members(const Json& value, ReadMember&& read_member) {
  if (!value.is_object()) return std::unexpected(wire_type_error(value, "an object"));
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (auto status = read_member(std::string_view(it.key()), it.value()); !status) return status;
  }
  return {};
}

// A JSON array whose every item reads; one unreadable item fails the list.
template <class T>
WireResult<std::vector<T>> read_wire_list(const Json& value, WireResult<T> (*read_item)(const Json&)) {
  if (!value.is_array()) return std::unexpected(wire_type_error(value, "a list"));
  std::vector<T> items;
  items.reserve(value.size());
  for (const auto& item : value) {
    auto read = read_item(item);
    if (!read) return std::unexpected(std::move(read.error()));
    items.push_back(std::move(*read));
  }
  return items;
}

}  // namespace talvex::dxtrade
