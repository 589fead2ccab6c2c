// The ORDERS fast path against the general reader: whatever the fast path
// reads must be exactly what the general reader makes of the same text, and
// anything it cannot match must be left to the general reader.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "orders_reader.h"
#include "push_decoder.h"

namespace talvex::dxtrade {
namespace {

// The general reader: the JSON tree, the envelope's members, read_orders.
std::optional<OrderList> general(std::string_view piece) {
  // Text that does not parse and a top-level value that is not an object both end here, before any
  // member is looked up. An empty optional therefore means that this reader, too, would reject the
  // piece.
  auto parsed = parse_json(piece);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  RecordReader envelope(*parsed);
  std::string type;
  envelope.required_text("type", type);
  // Both lookups give pointers that are null when the member is absent. A missing account id is
  // allowed and replaced by a null value at the end, while a missing body is refused in the next
  // condition, before it is dereferenced.
  const Json* account = envelope.find("accountId");
  const Json* body = envelope.find("body");
  // The order of these tests matters: finish comes first, so the type text is compared only once
  // the envelope as a whole has been accepted. A type named twice is meant to fail here, even when
  // both texts are ORDERS.
  if (!envelope.finish(0) || type != "ORDERS" || !body) return std::nullopt;
  auto orders = read_orders(*body);
  if (!orders) return std::nullopt;
  // The id becomes text whatever its JSON kind: "P1001" stays P1001, 77 becomes "77", and an
  // absent or null id becomes the empty string. The orders are moved out because the local result
  // is not needed again.
  return OrderList{value_to_string(account ? *account : Json()), std::move(*orders)};
}

// Each piece goes through the fast path first, and whether it was read must agree with the table.
// For a piece it did read, the general reader supplies the expected value, so the table never
// spells out field contents. Those are pinned by the test after this one.
TEST(OrdersReader, ReadsWhatTheGeneralReaderReadsAndLeavesTheRestToIt) {
  struct Case {
    const char* name;
    std::string piece;
    // False means the fast path must decline the whole piece, even when only one member deep
    // inside an order is at fault; a partial list is not an accepted answer.
    bool fast;  // the fast path reads it
  };
  const std::vector<Case> cases = {
      {"as the platform sends it",
       R"({"accountId":"P1001","body":[{"account":"P1001","actionCode":"NEW","clientOrderId":"c-1",)"
       R"("createdTime":1700000000000,"finalStatus":false,"instrument":"AAPL","legCount":1,)"
       R"("legs":[{"averagePrice":0,"filledQuantity":0,"instrument":"AAPL","legRatio":1,)"
       R"("positionEffect":"OPENING","price":189.5,"quantity":10,"remainingQuantity":10}],)"
       R"("limitPrice":189.5,"modifiedTime":1700000001000,"orderChainId":100001,"orderCode":"OC1",)"
       R"("orderId":100001,"quantity":10,"remainingQuantity":10,"side":"BUY","status":"WORKING",)"
       R"("tif":"DAY","timeInForce":"DAY","type":"LIMIT","version":3}],"type":"ORDERS"})",
       true},
      {"type first, blanks, two orders, an empty one",
       R"( {"type" : "ORDERS", "body": [ {"orderId":"7", "status":"FILLED"}, {} ] } )", true},
      {"an empty body, no account", R"({"type":"ORDERS","body":[]})", true},
      {"ids as any value but a string are their compact JSON",
       R"({"type":"ORDERS","body":[{"orderId":-1.5e3,"orderChainId":{"b":[1,true],"a":null}},)"
       R"({"orderId":true,"orderChainId":18446744073709551615},{"orderId":[],"orderChainId":"x"}]})",
       true},
      {"a quantity or price that is not a number is absent",
       R"({"type":"ORDERS","body":[{"quantity":"10","limitPrice":true,"averagePrice":[1,{"x":1}],)"
       R"("filledQuantity":{"a":1,"a":2},"remainingQuantity":-0.0}]})",
       true},
      {"nulls are absent",
       R"({"type":"ORDERS","accountId":null,"body":[{"orderId":null,"version":null,"status":null,)"
       R"("finalStatus":null,"legs":null,"instruments":null,"quantity":null}]})",
       true},
      {"legs: empty, several, with unknown and lenient members",
       R"({"type":"ORDERS","body":[{"legs":[]},{"legs":[{"instrument":"A","price":"x","note":{"n":[1]}},)"
       R"({"legRatio":2,"quantity":null,"price":1e2}]}]})",
       true},
      {"instruments of any shape",
       R"({"type":"ORDERS","body":[{"instruments":{"AAPL":{"id":1,"tags":[null,"x",2.5]}}},)"
       R"({"instruments":5},{"instruments":"x"},{"instruments":[{"a":{}}]}]})",
       true},
      {"unknown members of any shape, named twice or not",
       R"({"type":"ORDERS","extra":[[{"z":1,"z":2}]],"extra":1,"body":[{"x":{"y":[{"z":1,"z":2}]},)"
       R"("x":false,"orderId":"1"}]})",
       true},
      {"an account id that is not a string", R"({"type":"ORDERS","accountId":{"n":[7]},"body":[{}]})", true},
      {"a numeric account id", R"({"type":"ORDERS","accountId":77,"body":[{}]})", true},
      {"integers at the edge of int64",
       R"({"type":"ORDERS","body":[{"version":-9223372036854775808,"createdTime":9223372036854775807}]})",
       true},
      {"escapes in texts and keys",
       R"({"type":"ORDERS","body":[{"status":"W\u00d6\"\\","\u006frderId":"\ud83d\ude00"}]})", true},
      {"links of a protected entry and of its protective order",
       R"({"type":"ORDERS","body":[{"orderId":5,"links":[{"linkType":"CHILD","linkedOrder":"6",)"
       R"("linkedClientOrderId":"c-6"},{"linkType":"CHILD","linkedOrder":7,"x":[1]}]},)"
       R"({"orderId":6,"links":[{"linkType":"PARENT","linkedOrder":"5","linkedClientOrderId":null}]},)"
       R"({"links":[]},{"links":null}]})",
       true},
      {"an order member named twice", R"({"type":"ORDERS","body":[{"orderId":1,"orderId":1}]})", false},
      {"a link member named twice",
       R"({"type":"ORDERS","body":[{"links":[{"linkType":"A","linkType":"B"}]}]})", false},
      {"links that are an object", R"({"type":"ORDERS","body":[{"links":{}}]})", false},
      {"a lenient member named twice", R"({"type":"ORDERS","body":[{"quantity":"a","quantity":2}]})", false},
      {"a leg member named twice", R"({"type":"ORDERS","body":[{"legs":[{"price":1,"price":2}]}]})", false},
      {"a key named twice inside instruments", R"({"type":"ORDERS","body":[{"instruments":{"a":1,"a":2}}]})",
       false},
      {"a key named twice inside an id", R"({"type":"ORDERS","body":[{"orderId":{"a":1,"a":2}}]})", false},
      {"type named twice", R"({"type":"ORDERS","type":"ORDERS","body":[]})", false},
      {"body named twice", R"({"type":"ORDERS","body":[],"body":[]})", false},
      {"accountId named twice", R"({"type":"ORDERS","accountId":"a","accountId":"a","body":[]})", false},
      {"a numeric status", R"({"type":"ORDERS","body":[{"status":5}]})", false},
      {"a fractional version", R"({"type":"ORDERS","body":[{"version":1.0}]})", false},
      {"a time past int64", R"({"type":"ORDERS","body":[{"createdTime":9223372036854775808}]})", false},
      {"a text final status", R"({"type":"ORDERS","body":[{"finalStatus":"true"}]})", false},
      {"legs that are an object", R"({"type":"ORDERS","body":[{"legs":{}}]})", false},
      {"a leg that is not an object", R"({"type":"ORDERS","body":[{"legs":[null]}]})", false},
      {"a nested value as a leg's text", R"({"type":"ORDERS","body":[{"legs":[{"instrument":["A"]}]}]})",
       false},
      {"an order that is not an object", R"({"type":"ORDERS","body":[1]})", false},
      {"a body that is an object", R"({"type":"ORDERS","body":{}})", false},
      {"a null body", R"({"type":"ORDERS","body":null})", false},
      {"no body", R"({"type":"ORDERS"})", false},
      {"a null type", R"({"type":null,"body":[]})", false},
      {"another type", R"({"type":"POSITIONS","body":[]})", false},
      {"trailing text", R"({"type":"ORDERS","body":[]}x)", false},
      {"cut short", R"({"type":"ORDERS","body":[{"orderId":"1")", false},
      {"not an object", R"(["ORDERS"])", false},
      {"invalid UTF-8 in a text", "{\"type\":\"ORDERS\",\"body\":[{\"status\":\"\xff\"}]}", false},
  };
  for (const Case& c : cases) {
    // All cases share one loop body, so the name is the only thing in a failure report that tells
    // which piece was being read.
    SCOPED_TRACE(c.name);
    auto fast = read_orders_envelope(c.piece);
    // An assertion, not an expectation: on a mismatch the test stops here and the cases after it
    // do not run. The lines below can rely on the flag and the result agreeing.
    ASSERT_EQ(fast.has_value(), c.fast);
    // A declined piece has no orders to compare, so the general reader is consulted only about
    // pieces the fast path has read.
    if (!fast) continue;
    auto expected = general(c.piece);
    // Guards the dereferences below. It also fails the case where the fast path accepts a piece
    // that the general reader rejects.
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(fast->account_id, expected->account_id);
    EXPECT_EQ(fast->orders, expected->orders);
  }
}

// Agreement between two readers cannot reveal a mistake they share, so this test compares the fast
// path with orders written out by hand.
TEST(OrdersReader, FieldsLandWhereTheGeneralReaderPutsThem) {
  auto fast = read_orders_envelope(
      R"({"type":"ORDERS","accountId":9,"body":[{"orderId":12,"orderChainId":1.5,"quantity":"3",)"
      R"("limitPrice":2,"version":4,"finalStatus":true,"legs":[{"instrument":"A","price":1}],)"
      R"("instruments":{"A":[1]}}]})");
  ASSERT_TRUE(fast);
  EXPECT_EQ(fast->account_id, "9");
  // Starts from a default order and sets only what the piece should yield. The quantity stays
  // unset because it was sent as the text "3", not as a number, and such a value counts as absent.
  Order order;
  order.orderId = "12";
  // An id sent as a number is kept as its JSON text, so 1.5 becomes "1.5" and 12 above becomes
  // "12".
  order.orderChainId = "1.5";
  order.limitPrice = 2.0;
  order.version = 4;
  order.finalStatus = true;
  OrderLeg leg;
  leg.instrument = "A";
  leg.price = 1.0;
  order.legs = std::vector<OrderLeg>{leg};
  order.instruments = Json::parse(R"({"A":[1]})");
  // Comparing whole orders also catches a value that lands in a field where none belongs, which
  // checks of single fields would miss.
  EXPECT_EQ(fast->orders, std::vector<Order>{order});

  fast = read_orders_envelope(
      R"({"type":"ORDERS","body":[{"links":[{"linkType":"PARENT","linkedOrder":5,"linkedClientOrderId":"c"}]}]})");
  ASSERT_TRUE(fast);
  ASSERT_EQ(fast->orders.size(), 1u);
  // A reference into the result held by fast, so fast must not be assigned again while child is in
  // use.
  const Order& child = fast->orders[0];
  // The parent is found through the link whose type is PARENT, and its numeric linkedOrder 5 comes
  // back as the text "5", the same form as an order id.
  EXPECT_EQ(parent_order_id(child), "5");
  ASSERT_TRUE(child.links);
  EXPECT_EQ((*child.links)[0].linkedClientOrderId, "c");
}

}  // namespace
}  // namespace talvex::dxtrade
