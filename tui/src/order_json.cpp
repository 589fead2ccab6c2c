/*
 * Serialises an order to one compact JSON object by appending to a string in a fixed key order.
 * write_order_json fills one writer for the order and a fresh one for each leg, then splices the
 * legs' text into an array. Absent values are written as null, so their keys stay in the record. A
 * standard exception thrown on the way becomes an Error::json result.
 */
#include "order_json.h"

#include <cmath>
#include <exception>

namespace talvex {

namespace {

// Builds the compact journal JSON of an order, key by key, in record order.
class OrderJsonWriter {
 public:
  void key(const char* name) {
    // The comma depends on the length: right after open() the buffer holds "{" alone, so the first
    // key gets none and later keys do. Names are copied unescaped, so they must be plain literals.
    out_ += out_.size() > 1 ? ",\"" : "\"";
    out_ += name;
    out_ += "\":";
  }
  void null() { out_ += "null"; }
  void text(const char* name, const std::optional<std::string>& value) {
    key(name);
    // Json does the quoting and escaping; strict makes it throw on invalid UTF-8, which
    // write_order_json turns into a failure.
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
    // NaN and infinity have no JSON form, so they are written as null like an absent value.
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

void write_leg(OrderJsonWriter& writer, const OrderLeg& leg) {
  writer.open();
  writer.text("instrument", leg.instrument);
  writer.text("positionEffect", leg.positionEffect);
  writer.number("price", leg.price);
  writer.number("legRatio", leg.legRatio);
  writer.number("quantity", leg.quantity);
  writer.number("filledQuantity", leg.filledQuantity);
  writer.number("remainingQuantity", leg.remainingQuantity);
  writer.number("averagePrice", leg.averagePrice);
  writer.close();
}

}  // namespace

Result<std::string> write_order_json(const Order& order) {
  try {
    OrderJsonWriter w;
    w.open();
    w.text("account", order.account);
    w.text("orderId", order.orderId);
    w.text("orderCode", order.orderCode);
    w.integer("version", order.version);
    w.text("clientOrderId", order.clientOrderId);
    w.text("actionCode", order.actionCode);
    w.integer("legCount", order.legCount);
    w.text("type", order.type);
    w.text("instrument", order.instrument);
    w.text("status", order.status);
    w.boolean("finalStatus", order.finalStatus);
    w.text("side", order.side);
    w.text("tif", order.tif);
    w.key("legs");
    // An absent list gives null, an empty one gives [].
    if (order.legs) {
      w.out() += '[';
      for (size_t i = 0; i < order.legs->size(); ++i) {
        if (i > 0) w.out() += ',';
        // A leg needs its own writer: in the shared buffer key() would find more than one
        // character and begin the leg with "{,".
        OrderJsonWriter leg;
        write_leg(leg, (*order.legs)[i]);
        w.out() += leg.out();
      }
      w.out() += ']';
    } else {
      w.null();
    }
    w.text("issueTime", order.issueTime);
    w.text("transactionTime", order.transactionTime);
    w.text("orderChainId", order.orderChainId);
    w.number("quantity", order.quantity);
    w.number("limitPrice", order.limitPrice);
    w.number("averagePrice", order.averagePrice);
    w.number("filledQuantity", order.filledQuantity);
    w.number("remainingQuantity", order.remainingQuantity);
    w.text("timeInForce", order.timeInForce);
    w.close();
    // out() returns a reference, so without the move the whole text would be copied.
    return std::move(w.out());
  } catch (const std::exception& error) {
    return fail(Error::json(error.what()));
  }
}

}  // namespace talvex
