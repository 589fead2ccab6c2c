/*
 * Reads one QUOTE envelope straight from its text into price quotes, without building a JSON tree.
 * The parser drives a handler whose level moves from the start to the envelope, the body list and
 * one item, then back out; the key seen last decides what the next value means. A callback that
 * meets something unexpected returns false, which ends the parse and leaves the piece to the
 * caller's general path. Nested values the envelope does not need are passed over by counting
 * depth. Quotes are handed out only once the whole envelope has been read.
 */
#include "quote_reader.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "sax_read.h"

namespace talvex::dxtrade {
namespace {

using String = Json::string_t;

// A SAX handler that accepts only the plain QUOTE shape and gives up (returns
// false, which ends the parse) at the first thing it does not expect.
class QuoteHandler {
 public:
  // The type can come after the body, so it is judged only here, when the items are already
  // collected. The body bit stands for a list, since another kind of body has already ended the
  // parse.
  std::optional<QuoteList> result() {
    if (!done_ || !type_is_quote_ || !(envelope_fields_ & bit(Field::Body))) return std::nullopt;
    QuoteList list;
    list.quotes.reserve(items_.size());
    for (auto& item : items_) {
      if (item.has_symbol) list.quotes.push_back(std::move(item.quote));
    }
    return list;
  }

  // --- values -----------------------------------------------------------------
  bool null() { return scalar(Kind::Null, 0, 0, 0, nullptr); }
  bool boolean(bool) { return scalar(Kind::Other, 0, 0, 0, nullptr); }
  bool number_integer(Json::number_integer_t value) { return scalar(Kind::Integer, value, 0, 0, nullptr); }
  // The parser reports whole numbers from 0 up here and negative ones through number_integer, so a
  // price of 412 arrives unsigned.
  bool number_unsigned(Json::number_unsigned_t value) { return scalar(Kind::Unsigned, 0, value, 0, nullptr); }
  bool number_float(Json::number_float_t value, const String&) {
    return scalar(Kind::Float, 0, 0, value, nullptr);
  }
  bool string(String& value) { return scalar(Kind::String, 0, 0, 0, &value); }
  bool binary(Json::binary_t&) { return false; }

  bool start_object(std::size_t) {
    if (skip_depth_ > 0) return ++skip_depth_, true;
    switch (level_) {
      case Level::Start:
        level_ = Level::Envelope;
        return true;
      case Level::Envelope:
        return start_skipped_value();
      case Level::Body:
        items_.emplace_back();
        // Repeats are tracked per quote, so each new item starts with no fields seen.
        seen_fields_ = 0;
        level_ = Level::Item;
        return true;
      case Level::Item:
      case Level::Done:
        return false;  // nothing nests inside a quote
    }
    return false;
  }
  bool end_object() {
    // For an accountId of {"a":[1]} the depth goes 1, 2, 1, 0; at 0 the handler is back in the
    // envelope, whose level did not change meanwhile.
    if (skip_depth_ > 0) return --skip_depth_, true;
    if (level_ == Level::Item) {
      level_ = Level::Body;
      return true;
    }
    if (level_ == Level::Envelope) {
      level_ = Level::Done;
      done_ = true;
      return true;
    }
    return false;
  }
  bool start_array(std::size_t) {
    if (skip_depth_ > 0) return ++skip_depth_, true;
    if (level_ != Level::Envelope) return false;
    if (field_ == Field::Body) {
      level_ = Level::Body;
      return true;
    }
    return start_skipped_value();
  }
  bool end_array() {
    if (skip_depth_ > 0) return --skip_depth_, true;
    if (level_ != Level::Body) return false;
    level_ = Level::Envelope;
    return true;
  }

  bool key(String& name) {
    if (skip_depth_ > 0) return true;
    if (level_ == Level::Envelope) return envelope_key(name);
    if (level_ == Level::Item) return quote_key(name);
    return false;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  enum class Level { Start, Envelope, Body, Item, Done };
  enum class Field { Type, Body, AccountId, Symbol, Bid, Ask, MarkPrice, Date, Other };
  enum class Kind { Null, Integer, Unsigned, Float, String, Other };

  // Bid has the enumerator value 4, so its bit is 16; the mask has room for 32 fields.
  static uint32_t bit(Field field) { return 1u << static_cast<unsigned>(field); }

  // A field seen twice is for the general reader to refuse.
  static bool first_time(uint32_t& seen, Field field) {
    if (seen & bit(field)) return false;
    seen |= bit(field);
    return true;
  }

  // Sets field_ for the value that follows. A known name ends the parse the second time it comes,
  // while unknown names may repeat.
  bool envelope_key(const String& name) {
    if (name == "type") {
      field_ = Field::Type;
    } else if (name == "body") {
      field_ = Field::Body;
    } else if (name == "accountId") {
      field_ = Field::AccountId;
    } else {
      field_ = Field::Other;  // ignored by the general reader too
      return true;
    }
    return first_time(envelope_fields_, field_);
  }

  bool quote_key(const String& name) {
    if (name == "symbol") {
      field_ = Field::Symbol;
    } else if (name == "bid") {
      field_ = Field::Bid;
    } else if (name == "ask") {
      field_ = Field::Ask;
    } else if (name == "markPrice") {
      field_ = Field::MarkPrice;
    } else if (name == "date") {
      field_ = Field::Date;
    } else {
      field_ = Field::Other;
      return true;
    }
    return first_time(seen_fields_, field_);
  }

  // An object or list the general reader does not look into: the envelope's
  // accountId and its unknown members.
  bool start_skipped_value() {
    // Refuses an object as type or body, and a list as type. The depth starts at 1 for the bracket
    // just opened.
    if (field_ != Field::AccountId && field_ != Field::Other) return false;
    skip_depth_ = 1;
    return true;
  }

  // Only the argument that belongs to kind is meaningful, and text is set only for strings, so
  // kind is tested before text is read.
  bool scalar(Kind kind, int64_t integer, uint64_t unsigned_value, double floating, String* text) {
    if (skip_depth_ > 0) return true;
    if (level_ == Level::Envelope) {
      if (field_ == Field::Type) {
        if (kind != Kind::String) return false;
        type_is_quote_ = *text == "QUOTE";
        return true;
      }
      if (field_ == Field::Body) return false;  // not a list
      return true;                              // accountId or an unknown member
    }
    if (level_ == Level::Body) return false;  // a list item that is not an object
    if (level_ != Level::Item) return false;  // a scalar at the top
    Item& item = items_.back();
    PriceQuote& quote = item.quote;
    // This holds for the symbol too: a null one leaves has_symbol false and the quote is dropped.
    if (kind == Kind::Null) return true;  // a null member stays absent
    switch (field_) {
      case Field::Symbol:
        if (kind != Kind::String) return false;
        quote.symbol = std::move(*text);
        item.has_symbol = true;
        return true;
      case Field::Bid:
      case Field::Ask:
      case Field::MarkPrice: {
        // All three number kinds are taken as a double, and markPrice lands in last, as quote_of
        // does on the general path.
        double value = 0;
        if (kind == Kind::Integer) {
          value = static_cast<double>(integer);
        } else if (kind == Kind::Unsigned) {
          value = static_cast<double>(unsigned_value);
        } else if (kind == Kind::Float) {
          value = floating;
        } else {
          return false;
        }
        (field_ == Field::Bid ? quote.bid : field_ == Field::Ask ? quote.ask : quote.last) = value;
        return true;
      }
      case Field::Date:
        // Takes whole numbers only, so 1.5 is refused. An unsigned value from 2^63 up does not fit
        // int64_t and would turn negative in the cast, so it is refused as well.
        if (kind == Kind::Integer) {
          quote.timestamp = integer;
        } else if (kind == Kind::Unsigned &&
                   unsigned_value <= uint64_t(std::numeric_limits<int64_t>::max())) {
          quote.timestamp = static_cast<int64_t>(unsigned_value);
        } else {
          return false;
        }
        return true;
      default:
        return true;  // an unknown member
    }
  }

  Level level_ = Level::Start;
  Field field_ = Field::Other;
  int skip_depth_ = 0;
  uint32_t envelope_fields_ = 0;
  uint32_t seen_fields_ = 0;
  bool type_is_quote_ = false;
  bool done_ = false;
  // A quote without a symbol is read (it must still be valid) but dropped.
  struct Item {
    PriceQuote quote;
    bool has_symbol = false;
  };
  std::vector<Item> items_;
};

}  // namespace

std::optional<QuoteList> read_quote_message(std::string_view piece) {
  QuoteHandler handler;
  if (!sax_read(piece, handler)) return std::nullopt;
  return handler.result();
}

}  // namespace talvex::dxtrade
