#include "orders_reader.h"

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "sax_read.h"
#include "talvex/order_fields.h"

namespace talvex::dxtrade {
namespace {

using String = Json::string_t;

// How a member's value is read, as the general record reader reads it.
enum class Rule {
  Skip,          // a member no reader names: any value, never built
  Text,          // a string; null is absent
  RequiredText,  // a string; null is the wrong type
  IdText,        // a string as is, any other value but null as its compact JSON
  Integer,       // an integer within int64
  Boolean,
  Number,  // lenient: any number; a value of another type is absent
  Any,     // any value but null, kept whole
  Legs,    // a list of leg records
  Links,   // a list of link records
  Orders,  // the envelope's body: a list of order records, null refused
};

using Legs = std::vector<OrderLeg>;
using Links = std::vector<OrderLink>;
using Orders = SharedOrders;

// Where a value goes.
using Target = std::variant<std::monostate, std::optional<std::string>*, SmallText*, PooledText*,
                            OptionalNumber*, std::optional<int64_t>*, std::optional<bool>*,
                            std::optional<Json>*, std::optional<JsonText>*, std::optional<Legs>*,
                            std::optional<Links>*, std::optional<Orders>*>;

// A Spelled member is read as the pooled text it is.
template <class Record>
struct Field {
  std::string_view name;
  Rule rule;
  std::variant<std::optional<std::string> Record::*, SmallText Record::*, PooledText Record::*,
               Spelled<Side> Record::*, Spelled<OrderType> Record::*, Spelled<TimeInForce> Record::*,
               Spelled<PositionEffect> Record::*, Spelled<OrderStatus> Record::*, OptionalNumber Record::*,
               std::optional<int64_t> Record::*, std::optional<bool> Record::*, std::optional<Json> Record::*,
               std::optional<JsonText> Record::*, std::optional<Legs> Record::*,
               std::optional<Links> Record::*, std::optional<Orders> Record::*>
      member;
};

struct Envelope {
  std::optional<std::string> type;
  std::optional<Json> accountId;
  std::optional<Orders> body;
};

// The members the envelope's reader names, with the rule it reads them by;
// an order's and a leg's are their field lists.
constexpr std::array<Field<Envelope>, 3> kEnvelopeFields{{
    {"type", Rule::RequiredText, &Envelope::type},
    {"accountId", Rule::Any, &Envelope::accountId},
    {"body", Rule::Orders, &Envelope::body},
}};

// The reading rule of a listed field; a list of records by what it holds.
template <class Member>
constexpr Rule rule_of(FieldRule rule) {
  switch (rule) {
    case FieldRule::Text:
      return Rule::Text;
    case FieldRule::IdText:
      return Rule::IdText;
    case FieldRule::Integer:
      return Rule::Integer;
    case FieldRule::Boolean:
      return Rule::Boolean;
    case FieldRule::Number:
      return Rule::Number;
    case FieldRule::Any:
      return Rule::Any;
    case FieldRule::Records:
      return std::is_same_v<Member, std::optional<Legs>> ? Rule::Legs : Rule::Links;
  }
  return Rule::Skip;
}

// A record's field list as a table, built once at compile time.
template <class Record>
constexpr auto kListedFields = [] {
  std::array<Field<Record>, kFieldCount<Record>> fields{};
  std::size_t i = 0;
  FieldList<Record>::for_each([&](const auto& field) {
    using Member = std::remove_cvref_t<decltype(field.member)>;
    using Value = std::remove_cvref_t<decltype(Record{}.*Member{})>;
    fields[i++] = {field.name, rule_of<Value>(field.rule), field.member};
  });
  return fields;
}();

constexpr const auto& kOrderFields = kListedFields<Order>;
constexpr const auto& kLegFields = kListedFields<OrderLeg>;
constexpr const auto& kLinkFields = kListedFields<OrderLink>;

static_assert(kOrderFields.size() <= 64, "one bit per field");

// One scalar value as the parser hands it over.
struct Scalar {
  enum class Kind { Null, Boolean, Integer, Unsigned, Float, String };
  Kind kind = Kind::Null;
  bool boolean = false;
  int64_t integer = 0;
  uint64_t unsigned_value = 0;
  double floating = 0;
  String* text = nullptr;

  bool is_number() const { return kind == Kind::Integer || kind == Kind::Unsigned || kind == Kind::Float; }
  double number() const {
    if (kind == Kind::Integer) return static_cast<double>(integer);
    if (kind == Kind::Unsigned) return static_cast<double>(unsigned_value);
    return floating;
  }
  // The value as a Json; a string is moved out.
  Json json() const {
    switch (kind) {
      case Kind::Null:
        return Json(nullptr);
      case Kind::Boolean:
        return Json(boolean);
      case Kind::Integer:
        return Json(integer);
      case Kind::Unsigned:
        return Json(unsigned_value);
      case Kind::Float:
        return Json(floating);
      case Kind::String:
        return Json(std::move(*text));
    }
    return Json();
  }
};

// The number of objects directly inside the envelope's "body" list, from
// the brackets outside strings: the size to reserve for the orders, so that
// a long list is not copied each time it grows. Zero when "body" is not
// found this way (an escaped key, say); the list then grows as it is read.
std::size_t count_body_objects(std::string_view text) {
  int depth = 0;
  bool after_body_key = false;  // the last token at the envelope's level was the key "body"
  bool in_body = false;
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      const std::size_t start = ++i;
      for (; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
      if (depth == 1) after_body_key = text.substr(start, i - start) == "body";
    } else if (c == '{' || c == '[') {
      if (depth == 2 && in_body && c == '{') ++count;
      if (depth == 1) in_body = after_body_key && c == '[';
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth == 1 && in_body) return count;
    } else if (depth == 1 && c != ':' && c != ' ' && c != '\t' && c != '\r' && c != '\n') {
      after_body_key = false;
    }
  }
  return count;
}

std::string compact_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Builds the Json of one object or list that is kept whole (an id given as
// an object, "instruments"). A key named twice inside it gives up: the
// general reader would keep a marker in its place, not a value.
class TreeBuilder {
 public:
  bool active() const { return !open_.empty(); }

  void start(bool object) {
    root_ = object ? Json::object() : Json::array();
    open_.push_back(&root_);
  }
  bool key(String& name) {
    if (open_.back()->contains(name)) return false;
    key_ = std::move(name);
    return true;
  }
  void add(Json&& value) { *slot() = std::move(value); }
  void open(bool object) {
    Json* target = slot();
    *target = object ? Json::object() : Json::array();
    open_.push_back(target);
  }
  void close() { open_.pop_back(); }
  Json take() { return std::move(root_); }

 private:
  Json* slot() {
    Json& container = *open_.back();
    if (container.is_array()) {
      container.push_back(Json());
      return &container.back();
    }
    return &container[key_];
  }

  Json root_;
  std::vector<Json*> open_;
  String key_;
};

// A SAX handler that reads the plain ORDERS shape and gives up (returns
// false, which ends the parse) at the first thing the general reader would
// refuse or that it cannot match.
class OrdersHandler {
 public:
  // `expected_orders` is reserved once the body's list starts.
  explicit OrdersHandler(std::size_t expected_orders) : expected_orders_(expected_orders) {}

  std::optional<OrderList> result() && {
    if (level_ != Level::Done || envelope_.type != "ORDERS" || !envelope_.body) return std::nullopt;
    return OrderList{value_to_string(envelope_.accountId.value_or(Json())), std::move(*envelope_.body)};
  }

  // --- values -----------------------------------------------------------------
  bool null() { return value({}); }
  bool boolean(bool flag) { return value({.kind = Scalar::Kind::Boolean, .boolean = flag}); }
  bool number_integer(Json::number_integer_t number) {
    return value({.kind = Scalar::Kind::Integer, .integer = number});
  }
  bool number_unsigned(Json::number_unsigned_t number) {
    return value({.kind = Scalar::Kind::Unsigned, .unsigned_value = number});
  }
  bool number_float(Json::number_float_t number, const String&) {
    return value({.kind = Scalar::Kind::Float, .floating = number});
  }
  bool string(String& text) { return value({.kind = Scalar::Kind::String, .text = &text}); }
  bool binary(Json::binary_t&) { return false; }

  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(String& name) {
    if (skip_depth_ > 0) return true;
    if (tree_.active()) return tree_.key(name);
    switch (level_) {
      case Level::Envelope:
        return select(kEnvelopeFields, name, envelope_, envelope_seen_);
      case Level::Order:
        return select(kOrderFields, name, *order_, order_seen_);
      case Level::Leg:
        return select(kLegFields, name, legs_->back(), leg_seen_);
      case Level::Link:
        return select(kLinkFields, name, links_->back(), link_seen_);
      default:
        return false;
    }
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  // Where the parse stands: inside the envelope, its list of orders, one
  // order, an order's list of legs or links, or one leg or link.
  enum class Level { Start, Envelope, Orders, Order, Legs, Leg, Links, Link, Done };

  // The member the next value belongs to.
  struct Slot {
    Rule rule = Rule::Skip;
    Target target;
  };

  // Points the slot at the record's member named `name`; a member no reader
  // names is skipped. A named member given twice fails the record.
  template <class Record, std::size_t N>
  bool select(const std::array<Field<Record>, N>& fields, const String& name, Record& record,
              uint64_t& seen) {
    for (std::size_t i = 0; i < N; ++i) {
      if (fields[i].name != name) continue;
      const uint64_t bit = uint64_t{1} << i;
      if (seen & bit) return false;
      seen |= bit;
      slot_.rule = fields[i].rule;
      slot_.target = std::visit([&](auto member) { return Target(&(record.*member)); }, fields[i].member);
      return true;
    }
    slot_.rule = Rule::Skip;
    return true;
  }

  bool value(const Scalar& scalar) {
    if (skip_depth_ > 0) return true;
    if (tree_.active()) {
      tree_.add(scalar.json());
      return true;
    }
    switch (level_) {
      case Level::Envelope:
      case Level::Order:
      case Level::Leg:
      case Level::Link:
        return assign(scalar);
      default:
        return false;  // a scalar at the top or as a list's record
    }
  }

  template <class T>
  std::optional<T>& target() {
    return *std::get<std::optional<T>*>(slot_.target);
  }

  // A text into the slot's member, whichever kind of text it holds.
  void set_text(std::string&& text) {
    if (auto* pooled = std::get_if<PooledText*>(&slot_.target)) {
      **pooled = std::string_view(text);
    } else if (auto* small = std::get_if<SmallText*>(&slot_.target)) {
      **small = std::string_view(text);
    } else {
      target<std::string>() = std::move(text);
    }
  }

  // The scalar into the slot's member, by the slot's rule.
  bool assign(const Scalar& scalar) {
    using Kind = Scalar::Kind;
    const bool null = scalar.kind == Kind::Null;
    switch (slot_.rule) {
      case Rule::Skip:
        return true;
      case Rule::Text:
      case Rule::RequiredText:
        if (null && slot_.rule == Rule::Text) return true;
        if (scalar.kind != Kind::String) return false;
        set_text(std::move(*scalar.text));
        return true;
      case Rule::IdText:
        if (null) return true;
        set_text(scalar.kind == Kind::String ? std::move(*scalar.text) : compact_text(scalar.json()));
        return true;
      case Rule::Integer:
        if (null) return true;
        if (scalar.kind == Kind::Integer) {
          target<int64_t>() = scalar.integer;
        } else if (scalar.kind == Kind::Unsigned &&
                   scalar.unsigned_value <= uint64_t(std::numeric_limits<int64_t>::max())) {
          target<int64_t>() = static_cast<int64_t>(scalar.unsigned_value);
        } else {
          return false;
        }
        return true;
      case Rule::Boolean:
        if (null) return true;
        if (scalar.kind != Kind::Boolean) return false;
        target<bool>() = scalar.boolean;
        return true;
      case Rule::Number:
        if (scalar.is_number()) *std::get<OptionalNumber*>(slot_.target) = scalar.number();
        return true;
      case Rule::Any:
        if (!null) keep_any(scalar.json());
        return true;
      case Rule::Legs:
      case Rule::Links:
        return null;
      case Rule::Orders:
        return false;
    }
    return false;
  }

  bool open(bool object) {
    if (skip_depth_ > 0) return ++skip_depth_, true;
    if (tree_.active()) {
      tree_.open(object);
      return true;
    }
    switch (level_) {
      case Level::Start:
        level_ = Level::Envelope;
        return object;
      case Level::Orders:
        if (!object) return false;
        // Each order is read straight into its shared copy.
        orders_->push_back(Order{});
        order_ = &orders_->edit(orders_->size() - 1);
        order_seen_ = 0;
        level_ = Level::Order;
        return true;
      case Level::Legs:
        if (!object) return false;
        legs_->emplace_back();
        leg_seen_ = 0;
        level_ = Level::Leg;
        return true;
      case Level::Links:
        if (!object) return false;
        links_->emplace_back();
        link_seen_ = 0;
        level_ = Level::Link;
        return true;
      case Level::Envelope:
      case Level::Order:
      case Level::Leg:
      case Level::Link:
        return open_member(object);
      case Level::Done:
        return false;
    }
    return false;
  }

  // An object or list as the slot's member.
  bool open_member(bool object) {
    switch (slot_.rule) {
      case Rule::Skip:
      case Rule::Number:
        skip_depth_ = 1;
        return true;
      case Rule::IdText:
      case Rule::Any:
        tree_.start(object);
        return true;
      case Rule::Legs:
        if (object) return false;
        legs_ = &target<Legs>().emplace();
        level_ = Level::Legs;
        return true;
      case Rule::Links:
        if (object) return false;
        links_ = &target<Links>().emplace();
        level_ = Level::Links;
        return true;
      case Rule::Orders:
        if (object) return false;
        orders_ = &target<Orders>().emplace();
        orders_->reserve(expected_orders_);
        level_ = Level::Orders;
        return true;
      default:
        return false;
    }
  }

  bool close() {
    if (skip_depth_ > 0) return --skip_depth_, true;
    if (tree_.active()) {
      tree_.close();
      if (!tree_.active()) keep_tree();
      return true;
    }
    switch (level_) {
      case Level::Leg:
        level_ = Level::Legs;
        return true;
      case Level::Legs:
      case Level::Links:
        level_ = Level::Order;
        return true;
      case Level::Link:
        level_ = Level::Links;
        return true;
      case Level::Order:
        level_ = Level::Orders;
        return true;
      case Level::Orders:
        level_ = Level::Envelope;
        return true;
      case Level::Envelope:
        level_ = Level::Done;
        return true;
      default:
        return false;
    }
  }

  // Any value into the slot's member: as it is, or as its compact text.
  void keep_any(Json value) {
    if (auto* json = std::get_if<std::optional<Json>*>(&slot_.target)) {
      **json = std::move(value);
    } else {
      target<JsonText>() = JsonText(value);
    }
  }

  // A finished object or list into the slot's member.
  void keep_tree() {
    if (slot_.rule == Rule::Any) {
      keep_any(tree_.take());
    } else {
      set_text(compact_text(tree_.take()));
    }
  }

  std::size_t expected_orders_;
  Level level_ = Level::Start;
  Slot slot_;
  int skip_depth_ = 0;
  TreeBuilder tree_;
  Envelope envelope_;
  Orders* orders_ = nullptr;
  Order* order_ = nullptr;  // the order being read
  Legs* legs_ = nullptr;
  Links* links_ = nullptr;
  uint64_t envelope_seen_ = 0;
  uint64_t order_seen_ = 0;
  uint64_t leg_seen_ = 0;
  uint64_t link_seen_ = 0;
};

}  // namespace

std::optional<OrderList> read_orders_envelope(std::string_view piece) {
  OrdersHandler handler(count_body_objects(piece));
  if (!sax_read(piece, handler)) return std::nullopt;
  return std::move(handler).result();
}

}  // namespace talvex::dxtrade
