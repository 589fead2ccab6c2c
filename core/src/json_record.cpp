/*
 * Parses JSON text into a tree in which a repeated object key is marked instead of silently
 * overwritten, and reads typed fields out of one JSON object. parse_json() drives a SAX builder
 * that leaves a discarded marker under such a key, and member() turns the marker into an error
 * once that key is asked for. The reads all go through member(), which yields nothing once error_
 * is set, so the first failure is the one kept and later reads leave their outputs alone. JsonText
 * keeps a value as compact text and parses it again on demand.
 */
#include "talvex/json_record.h"

#include <algorithm>
#include <deque>

#include <fmt/format.h>

namespace talvex {
namespace {

// nlohmann's DOM parser lets a repeated key silently overwrite the first
// one. This builder keeps the key but replaces its value with a discarded
// marker, so a record reader that names the key can refuse it.
class DuplicateMarkingBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  explicit DuplicateMarkingBuilder(Json& root) : root_(root) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool value) { return put(Json(value)); }
  bool number_integer(number_integer_t value) { return put(Json(value)); }
  bool number_unsigned(number_unsigned_t value) { return put(Json(value)); }
  bool number_float(number_float_t value, const string_t&) { return put(Json(value)); }
  bool string(string_t& value) { return put(Json(std::move(value))); }
  bool binary(binary_t& value) { return put(Json::binary(std::move(value))); }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_array() { return close(); }

  // The lookup must come before the move, which empties `name`. With {"a":1,"a":2} the second "a"
  // finds the first, the 1 gives way to the marker and the 2 goes to scratch. A third "a" finds
  // the marker and is treated the same way.
  bool key(string_t& name) {
    Json& object = *containers_.back();
    duplicate_ = object.contains(name);
    key_ = std::move(name);
    if (duplicate_) object[key_] = Json(Json::value_t::discarded);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    error_ = error.what();
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  // The slot the next value goes to; a duplicated key's value is parsed
  // into scratch space and thrown away.
  Json* slot() {
    if (containers_.empty()) return &root_;
    Json& container = *containers_.back();
    if (container.is_array()) {
      // Growing the array may move its elements, but no pointer to one is held at that point: a
      // nested container is popped from containers_ before its parent takes the next value.
      container.push_back(Json());
      return &container.back();
    }
    if (duplicate_) {
      duplicate_ = false;
      return &scratch_.emplace_back();
    }
    return &container[key_];
  }

  bool put(Json&& value) {
    *slot() = std::move(value);
    return true;
  }

  // The empty container is stored first and its address pushed after, so its children are written
  // straight into their final place and close() has nothing to copy.
  bool open(Json&& empty) {
    Json* target = slot();
    *target = std::move(empty);
    containers_.push_back(target);
    return true;
  }

  bool close() {
    containers_.pop_back();
    return true;
  }

  Json& root_;
  // The containers still open, outermost first; the last one takes the next value. Empty means the
  // value is the root.
  std::vector<Json*> containers_;
  // A deque, because containers_ may point at a container in here while a repeated key nested
  // inside it adds another element; a vector could move the first one away.
  std::deque<Json> scratch_;
  // Set by key() and used by slot() for the value that follows.
  std::string key_;
  bool duplicate_ = false;
  std::string error_;
};

const char* type_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer";
    case Json::value_t::number_float:
      return "floating point";
    case Json::value_t::string:
      return "string";
    case Json::value_t::array:
      return "array";
    case Json::value_t::object:
      return "object";
    // Covers binary values and the discarded marker.
    default:
      return "value";
  }
}

}  // namespace

Result<Json> parse_json(std::string_view text) {
  Json root;
  DuplicateMarkingBuilder builder(root);
  // The last two arguments make anything but white space after the value an error and refuse
  // comments.
  if (!Json::sax_parse(text, &builder, Json::input_format_t::json, true, false)) {
    return fail(Error::json(builder.error()));
  }
  return root;
}

Error json_type_error(const Json& value, std::string_view expected) {
  return Error::json(fmt::format("invalid type: {}, expected {}", type_name(value), expected));
}

RecordReader::RecordReader(const Json& object) : object_(object) {
  // With the error set here, member() returns before it looks into a value that has no keys.
  if (!object.is_object()) error_ = json_type_error(object, "an object").message();
}

// A missing key is an error only when required, but a repeated key is an error for optional fields
// too. A null is returned like any other value, so callers decide what it means.
const Json* RecordReader::member(const char* key, bool required) {
  if (error_) return nullptr;
  auto it = object_.find(key);
  if (it == object_.end()) {
    if (required) error_ = fmt::format("missing field `{}`", key);
    return nullptr;
  }
  if (it->is_discarded()) {
    error_ = fmt::format("duplicate field `{}`", key);
    return nullptr;
  }
  return &*it;
}

// Treats null as absent. The required reads call member() directly instead, so there a null
// reaches the type check or is taken as the value.
const Json* RecordReader::find(const char* key) {
  const Json* value = member(key, false);
  return value && !value->is_null() ? value : nullptr;
}

void RecordReader::text(const char* key, std::optional<std::string>& out) {
  std::string text;
  // Read into a local first, so that a value of the wrong type leaves `out` as it was.
  if (const Json* value = find(key); value && read_text(key, *value, text)) out = std::move(text);
}

namespace {

// A compact field (PooledText, SmallText, OptionalNumber) reads as the
// optional value it stands for: absent leaves it as it was.
template <class Plain, class Compact>
void read_compact(RecordReader& reader, void (RecordReader::*read)(const char*, std::optional<Plain>&),
                  const char* key, Compact& out) {
  std::optional<Plain> value;
  (reader.*read)(key, value);
  // Still empty after a null or a failed read as well, and `out` then keeps what it held.
  if (value) out = *value;
}

}  // namespace

void RecordReader::text(const char* key, PooledText& out) {
  read_compact<std::string>(*this, &RecordReader::text, key, out);
}

void RecordReader::text(const char* key, SmallText& out) {
  read_compact<std::string>(*this, &RecordReader::text, key, out);
}

void RecordReader::required_text(const char* key, std::string& out) {
  if (const Json* value = member(key, true)) read_text(key, *value, out);
}

void RecordReader::boolean(const char* key, std::optional<bool>& out) {
  const Json* value = find(key);
  if (!value) return;
  if (value->is_boolean()) {
    out = value->get<bool>();
  } else {
    wrong_type(key, *value, "a boolean");
  }
}

void RecordReader::float64(const char* key, std::optional<double>& out) {
  const Json* value = find(key);
  if (!value) return;
  if (value->is_number()) {
    out = value->get<double>();
  } else {
    wrong_type(key, *value, "a number");
  }
}

// Unlike float64(), skips a value that is not a number without an error. A repeated key still
// fails, in member().
void RecordReader::lenient_number(const char* key, std::optional<double>& out) {
  const Json* value = find(key);
  if (value && value->is_number()) out = value->get<double>();
}

void RecordReader::lenient_number(const char* key, OptionalNumber& out) {
  read_compact<double>(*this, &RecordReader::lenient_number, key, out);
}

void RecordReader::string_or_number_text(const char* key, std::optional<std::string>& out) {
  const Json* value = find(key);
  if (!value) return;
  // Anything but a string is taken as its compact JSON text, so 7 and "7" both give 7, and true
  // gives the text true.
  out = value->is_string() ? value->get<std::string>()
                           : value->dump(-1, ' ', false, Json::error_handler_t::replace);
}

void RecordReader::string_or_number_text(const char* key, SmallText& out) {
  read_compact<std::string>(*this, &RecordReader::string_or_number_text, key, out);
}

void RecordReader::any(const char* key, std::optional<Json>& out) {
  if (const Json* value = find(key)) out = *value;
}

void RecordReader::any(const char* key, std::optional<JsonText>& out) {
  if (const Json* value = find(key)) out = JsonText(*value);
}

namespace {

// Searches the whole tree, since a repeated key can sit at any depth.
bool holds_discarded(const Json& value) {
  if (value.is_discarded()) return true;
  if (!value.is_structured()) return false;
  return std::ranges::any_of(value, [](const Json& item) { return holds_discarded(item); });
}

// The value with null for every discarded marker (a key given twice), which
// has no JSON text of its own.
Json discarded_as_null(const Json& value) {
  if (value.is_discarded()) return nullptr;
  if (!value.is_structured()) return value;
  Json copy = value.is_object() ? Json::object() : Json::array();
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (value.is_object()) {
      copy[it.key()] = discarded_as_null(*it);
    } else {
      copy.push_back(discarded_as_null(*it));
    }
  }
  return copy;
}

// The parser has checked every string, so the text is valid UTF-8; replace
// only keeps dump() from throwing.
std::string compact_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

// The copy is made only when a marker is present. For example {"b":1,"b":2} is kept as {"b":null}.
JsonText::JsonText(const Json& value)
    : text_(holds_discarded(value) ? compact_text(discarded_as_null(value)) : compact_text(value)) {}

Json JsonText::value() const {
  // With exceptions turned off, text that does not parse, such as the empty text of an object
  // holding none, gives a discarded value instead of throwing.
  return Json::parse(text(), nullptr, false);
}

const std::string& JsonText::text() const noexcept {
  // Static because text() returns a reference, which must outlive the call.
  static const std::string empty;
  return text_ ? *text_ : empty;
}

// A null is accepted as the value; only a missing or repeated key fails.
void RecordReader::required_any(const char* key, Json& out) {
  if (const Json* value = member(key, true)) out = *value;
}

void RecordReader::text_list(const char* key, std::optional<std::vector<std::string>>& out) {
  const Json* value = find(key);
  if (!value) return;
  if (!value->is_array()) {
    wrong_type(key, *value, "an array");
    return;
  }
  // Collected in a local, so one bad item leaves `out` untouched rather than half filled.
  std::vector<std::string> texts;
  texts.reserve(value->size());
  for (const Json& item : *value) {
    if (!item.is_string()) {
      nested_failure(key, json_type_error(item, "a string"));
      return;
    }
    texts.push_back(item.get<std::string>());
  }
  out = std::move(texts);
}

void RecordReader::text_map(const char* key, std::optional<std::map<std::string, std::string>>& out) {
  const Json* value = find(key);
  if (!value) return;
  if (!value->is_object()) {
    wrong_type(key, *value, "a map");
    return;
  }
  std::map<std::string, std::string> entries;
  for (const auto& [name, item] : value->items()) {
    // A name given twice inside the map holds the discarded marker, which is not a string, so it
    // is refused here too.
    if (!item.is_string()) {
      wrong_type(key, item, "a map of strings");
      return;
    }
    entries.emplace(name, item.get<std::string>());
  }
  out = std::move(entries);
}

bool RecordReader::read_text(const char* key, const Json& value, std::string& out) {
  if (!value.is_string()) {
    wrong_type(key, value, "a string");
    return false;
  }
  out = value.get_ref<const std::string&>();
  return true;
}

bool RecordReader::read_integer(const char* key, int64_t min, int64_t max, int64_t& out) {
  const Json* value = find(key);
  if (!value) return false;
  // The unsigned test must come first, because is_number_integer() is also true for unsigned
  // numbers. The parser stores integers without a minus sign as unsigned and negative ones as
  // signed.
  if (value->is_number_unsigned()) {
    auto number = value->get<uint64_t>();
    // Compared as unsigned, so with a non-negative `max` a number such as 9223372036854775808, one
    // above the int64_t range, is refused before the cast could turn it negative.
    if (number <= static_cast<uint64_t>(max)) {
      out = static_cast<int64_t>(number);
      return true;
    }
  } else if (value->is_number_integer()) {
    auto number = value->get<int64_t>();
    if (number >= min && number <= max) {
      out = number;
      return true;
    }
  } else {
    wrong_type(key, *value, "an integer");
    return false;
  }
  // Reached only by an integer outside its bounds; `out` has not been written.
  error_ = fmt::format("invalid value for field `{}`: {} is out of range", key, value->dump());
  return false;
}

void RecordReader::wrong_type(const char* key, const Json& value, const char* expected) {
  error_ = fmt::format("invalid type for field `{}`: {}, expected {}", key, type_name(value), expected);
}

// Keeps the item's own message and puts the name of the enclosing field before it.
void RecordReader::nested_failure(const char* key, const Error& error) {
  error_ = fmt::format("field `{}`: {}", key, error.message());
}

}  // namespace talvex
