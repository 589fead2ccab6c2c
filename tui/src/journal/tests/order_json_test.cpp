// The journal's order JSON: key order, nulls, and a stable text across a
// read back.

#include "journal/order_json.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace talvex {
namespace {

// Pins the exact text the order writer produces and checks that reading it back loses nothing.
// Every key is written in a fixed order, with null where a value is absent or is not a finite
// number. This helper parses and reads a text, records a failure at either step, and falls back to
// an empty order so that the calling test can go on.
Order order_from(std::string_view text) {
  auto json = parse_json(text);
  EXPECT_TRUE(json) << text;
  auto order = json ? read_order(*json) : Result<Order>(Order{});
  EXPECT_TRUE(order) << text << ": " << order.error().display();
  return order.value_or(Order{});
}

TEST(OrderWriterTest, AllAbsentOrderWritesTwentyThreeNulls) {
  EXPECT_EQ(
      *write_order_json(Order{}),
      R"({"account":null,"orderId":null,"orderCode":null,"version":null,"clientOrderId":null,)"
      R"("actionCode":null,"legCount":null,"type":null,"instrument":null,"status":null,"finalStatus":null,)"
      R"("side":null,"tif":null,"legs":null,"issueTime":null,"transactionTime":null,"orderChainId":null,)"
      R"("quantity":null,"limitPrice":null,"averagePrice":null,"filledQuantity":null,)"
      R"("remainingQuantity":null,"timeInForce":null})");
}

TEST(OrderWriterTest, FullOrderInRecordOrder) {
  Order order;
  // The quote inside the account must come out escaped.
  order.account = "A\"1";
  order.orderId = "11";
  order.orderCode = "C";
  order.version = 2;
  order.clientOrderId = "cid";
  order.actionCode = "NEW";
  order.legCount = 1;
  order.type = "LIMIT";
  order.instrument = "AAPL";
  order.status = "WORKING";
  order.finalStatus = true;
  order.side = "BUY";
  order.tif = "DAY";
  // The leg's NaN quantity and its absent average price both become null, as JSON has no NaN.
  order.legs = std::vector<OrderLeg>{{"AAPL", "OPENING", 1.5, 1, std::nan(""), 0, 10, std::nullopt}};
  order.issueTime = "2024-01-01T00:00:00Z";
  order.transactionTime = "2024-01-01T00:00:01Z";
  order.orderChainId = "99";
  // Doubles keep a fraction in the text, 10 becoming 10.0, while the integer version stays 2.
  order.quantity = 10;
  order.limitPrice = 0.1;
  order.averagePrice = std::numeric_limits<double>::infinity();
  order.filledQuantity = 0;
  order.remainingQuantity = 10;
  order.timeInForce = "GTC";
  // This field and the created time are set but do not appear in the expected text: the writer
  // leaves them out.
  order.instruments = JsonText(Json::array());
  order.createdTime = 5;
  EXPECT_EQ(
      *write_order_json(order),
      R"({"account":"A\"1","orderId":"11","orderCode":"C","version":2,"clientOrderId":"cid",)"
      R"("actionCode":"NEW","legCount":1,"type":"LIMIT","instrument":"AAPL","status":"WORKING",)"
      R"("finalStatus":true,"side":"BUY","tif":"DAY","legs":[{"instrument":"AAPL","positionEffect":"OPENING",)"
      R"("price":1.5,"legRatio":1.0,"quantity":null,"filledQuantity":0.0,"remainingQuantity":10.0,)"
      R"("averagePrice":null}],"issueTime":"2024-01-01T00:00:00Z","transactionTime":"2024-01-01T00:00:01Z",)"
      R"("orderChainId":"99","quantity":10.0,"limitPrice":0.1,"averagePrice":null,"filledQuantity":0.0,)"
      R"("remainingQuantity":10.0,"timeInForce":"GTC"})");
}

TEST(OrderWriterTest, InvalidUtf8FailsInsteadOfWritingGarbage) {
  Order order;
  // Neither byte can occur in valid UTF-8, so the writer has to return an error.
  order.instrument = std::string("\xff\xfe");
  EXPECT_FALSE(write_order_json(order));
}

TEST(OrderWriterTest, ReadBackGivesTheSameOrder) {
  // The id is given as a number but kept as text, and most fields are missing, so the round trip
  // covers absent values too.
  Order order = order_from(R"({"orderId":7,"quantity":1.25,"legs":[{"price":3}],"finalStatus":false})");
  EXPECT_EQ(order_from(*write_order_json(order)), order);
}

}  // namespace
}  // namespace talvex
