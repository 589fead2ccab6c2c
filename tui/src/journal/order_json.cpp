/*
 * Builds an order's JSON by appending to a string. write_record walks the record's field list and
 * hands each field to write_field, which picks the output form from the field's rule at compile
 * time. A field that holds records goes back through write_record for each item. An exception on
 * the way ends in write_order_json, which returns it as an error.
 */
#include "journal/order_json.h"

#include <cmath>
#include <cstddef>
#include <exception>

#include "talvex/order_fields.h"

namespace talvex {

namespace {

// Builds the compact journal JSON of an order, key by key, in field list order.
class OrderJsonWriter {
 public:
  void key(const char* name) {
    // A length of 1 means that only the opening brace is there, so the first key gets no comma;
    // open must therefore come before key.
    out_ += out_.size() > 1 ? ",\"" : "\"";
    out_ += name;
    out_ += "\":";
  }
  void null() { out_ += "null"; }
  void text(const char* name, const std::optional<std::string>& value) {
    key(name);
    // The strict handler throws on invalid UTF-8 instead of replacing or dropping bytes.
    value ? out_ += Json(*value).dump(-1, ' ', false, Json::error_handler_t::strict) : out_ += "null";
  }
  void integer(const char* name, const std::optional<int64_t>& value) {
    key(name);
    value ? out_ += std::to_string(*value) : out_ += "null";
  }
  void boolean(const char* name, const std::optional<bool>& value) {
    key(name);
    out_ += !value ? "null" : *value ? "true" : "false";
  }
  void number(const char* name, const std::optional<double>& value) {
    key(name);
    if (value && std::isfinite(*value)) {
      out_ += Json(*value).dump();
    } else {
      null();
    }
  }
  void open() { out_ += '{'; }
  void close() { out_ += '}'; }
  std::string& out() { return out_; }

 private:
  std::string out_;
};

// Declared ahead because write_field and write_record call each other.
template <class Record>
void write_record(OrderJsonWriter& writer, const Record& record);

// One field of a record, when the journal writes it.
template <class Field, class Record>
void write_field(OrderJsonWriter& w, const Field& field, const Record& record) {
  if (!field.journalled) return;
  const auto& member = record.*field.member;
  if constexpr (Field::rule == FieldRule::Text || Field::rule == FieldRule::IdText) {
    w.text(field.name, member);
  } else if constexpr (Field::rule == FieldRule::Integer) {
    w.integer(field.name, member);
  } else if constexpr (Field::rule == FieldRule::Boolean) {
    w.boolean(field.name, member);
  } else if constexpr (Field::rule == FieldRule::Number) {
    w.number(field.name, member);
  } else if constexpr (Field::rule == FieldRule::Any) {
    w.key(field.name);
    // The member's text goes in as it stands, without quoting or escaping.
    member ? w.out() += member->text() : w.out() += "null";
  } else {
    static_assert(Field::rule == FieldRule::Records);
    // An absent list loses its key only when the field says so; otherwise it is written as null,
    // and an empty list as [].
    if (field.omitted_when_absent && !member) return;
    w.key(field.name);
    if (!member) return w.null();
    w.out() += '[';
    for (std::size_t i = 0; i < member->size(); ++i) {
      if (i > 0) w.out() += ',';
      // Each item needs its own writer: key looks at the length of the text so far, and in the
      // outer writer an item's first key would get a comma.
      OrderJsonWriter item;
      write_record(item, (*member)[i]);
      w.out() += item.out();
    }
    w.out() += ']';
  }
}

template <class Record>
void write_record(OrderJsonWriter& writer, const Record& record) {
  writer.open();
  FieldList<Record>::for_each([&](const auto& field) { write_field(writer, field, record); });
  writer.close();
}

}  // namespace

Result<std::string> write_order_json(const Order& order) {
  try {
    OrderJsonWriter writer;
    write_record(writer, order);
    return std::move(writer.out());
  } catch (const std::exception& error) {
    return fail(Error::json(error.what()));
  }
}

}  // namespace talvex
