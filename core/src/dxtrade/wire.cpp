/*
 * Copies single JSON members into optional fields and turns anything unsuitable into an error
 * text. The typed readers share one path: null leaves the output as it was, a fitting value sets
 * it, and another type ends in the common error helper. An output is assigned only once its value
 * has been fully checked, so a failure leaves it unchanged.
 */
#include "wire.h"

#include <limits>

#include <fmt/format.h>

namespace talvex::dxtrade {
namespace {

WireStatus wrong_type(std::string_view key, const Json& member, std::string_view expected) {
  // A duplicate is marked by a discarded value, which fails every type check and so arrives here.
  // Testing for it first reports the duplicate instead of a wrong type.
  if (auto duplicate = refuse_duplicate(key, member); !duplicate) return duplicate;
  return std::unexpected(fmt::format("{} for field `{}`", wire_type_error(member, expected), key));
}

}  // namespace

std::string wire_type_error(const Json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", value.type_name(), expected);
}

WireStatus refuse_duplicate(std::string_view key, const Json& member) {
  if (member.is_discarded()) return std::unexpected(fmt::format("duplicate field `{}`", key));
  return {};
}

WireStatus read_field(std::string_view key, const Json& member, std::optional<std::string>& out) {
  if (member.is_null()) return {};
  if (!member.is_string()) return wrong_type(key, member, "a string");
  out = member.get_ref<const std::string&>();
  return {};
}

WireStatus read_field(std::string_view key, const Json& member, std::optional<double>& out) {
  if (member.is_null()) return {};
  // Integers count as numbers too, so 2 is read as 2.0.
  if (!member.is_number()) return wrong_type(key, member, "a number");
  out = member.get<double>();
  return {};
}

WireStatus read_field(std::string_view key, const Json& member, std::optional<int64_t>& out) {
  if (member.is_null()) return {};
  // The JSON library's integer test is also true for unsigned values, so those are excluded here
  // and get their own range check below.
  if (member.is_number_integer() && !member.is_number_unsigned()) {
    out = member.get<int64_t>();
    return {};
  }
  // The largest value accepted is 9223372036854775807; one more is out of range. A fraction such
  // as 1.5 is no integer at all and gets the type error.
  if (member.is_number_unsigned() &&
      member.get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max())) {
    out = static_cast<int64_t>(member.get<uint64_t>());
    return {};
  }
  if (member.is_number_unsigned())
    return std::unexpected(fmt::format("integer out of range for field `{}`", key));
  return wrong_type(key, member, "an integer");
}

WireStatus read_field(std::string_view key, const Json& member, std::optional<bool>& out) {
  if (member.is_null()) return {};
  if (!member.is_boolean()) return wrong_type(key, member, "a boolean");
  out = member.get<bool>();
  return {};
}

WireStatus read_field(std::string_view key, const Json& member,
                      std::optional<std::vector<std::string>>& out) {
  if (member.is_null()) return {};
  if (!member.is_array()) return wrong_type(key, member, "a list of strings");
  std::vector<std::string> texts;
  texts.reserve(member.size());
  for (const auto& item : member) {
    // A null inside the list is an error, unlike a null in place of the list.
    if (!item.is_string()) return wrong_type(key, item, "a string");
    texts.push_back(item.get<std::string>());
  }
  out = std::move(texts);
  return {};
}

WireStatus read_any(std::string_view key, const Json& member, Json& out) {
  // Without this check the duplicate marker itself would be stored as the value.
  if (auto status = refuse_duplicate(key, member); !status) return status;
  out = member;
  return {};
}

}  // namespace talvex::dxtrade
