/*
 * Checks how JSON becomes records, and two helpers that format times and read protection prices.
 * Texts go through parse_json and then a record reader, so malformed JSON and a refused record are
 * separate failures. Orders accept unusable numbers as absent, while positions, instruments and
 * metrics refuse them.
 */
#include "talvex/types.h"

#include <limits>

#include <gtest/gtest.h>

namespace talvex {
namespace {

Order order_from(std::string_view text) {
  auto json = parse_json(text);
  EXPECT_TRUE(json) << text;
  auto order = read_order(*json);
  // A refused record is reported with its text and error, and an empty order is returned so that
  // the caller's own checks still run.
  EXPECT_TRUE(order) << text << ": " << order.error().display();
  return order.value_or(Order{});
}

// Malformed JSON also gives false, so a text meant to test a record rule has to be valid JSON.
bool order_reads(std::string_view text) {
  auto json = parse_json(text);
  return json && read_order(*json).has_value();
}

TEST(RecordReadingTest, ReadingRulesByField) {
  // Rule N (lenient numbers), rule S (string or number), rule P (plain).
  EXPECT_FALSE(order_from(R"({"quantity":"NaN"})").quantity.has_value());
  EXPECT_EQ(order_from(R"({"quantity":5})").quantity, 5.0);
  // A boolean or an array in a lenient number field leaves it absent; the rest of the order is
  // still read.
  EXPECT_FALSE(order_from(R"({"limitPrice":true})").limitPrice.has_value());
  EXPECT_FALSE(order_from(R"({"limitPrice":[1]})").limitPrice.has_value());
  EXPECT_EQ(order_from(R"({"orderId":123456})").orderId, "123456");
  EXPECT_EQ(order_from(R"({"orderId":"abc"})").orderId, "abc");
  EXPECT_FALSE(order_from(R"({"orderId":null})").orderId.has_value());
  EXPECT_EQ(order_from(R"({"orderChainId":1.5})").orderChainId, "1.5");
  // A value that is neither string nor number is kept in an id field as its compact JSON text,
  // while null means absent.
  EXPECT_EQ(order_from(R"({"orderChainId":{"a":1}})").orderChainId, R"({"a":1})");
  EXPECT_EQ(order_from(R"({"version":3})").version, 3);
  EXPECT_EQ(order_from(R"({"createdTime":-5})").createdTime, -5);
  EXPECT_EQ(order_from(R"({"finalStatus":false,"unknown":1})").finalStatus, false);

  // One bad field refuses the whole order: 3.0 is no integer despite its whole value, and a fault
  // inside a leg fails the order around it.
  const char* failing[] = {
      R"({"version":2.5})",
      R"({"version":3.0})",
      R"({"version":18446744073709551615})",
      R"({"side":1})",
      R"({"finalStatus":"true"})",
      R"({"legs":{}})",
      R"({"legs":[{"instrument":5}]})",
      R"([])",
  };
  for (const char* text : failing) EXPECT_FALSE(order_reads(text)) << text;
}

TEST(RecordReadingTest, DuplicatedKeyFailsTheRecordOnlyWhenNamed) {
  EXPECT_FALSE(order_reads(R"({"side":"BUY","side":"SELL"})"));
  EXPECT_FALSE(order_reads(R"({"legs":[{"price":1,"price":2}]})"));
  // A key that the record does not name may repeat, since its values are never read.
  EXPECT_TRUE(order_reads(R"({"ignored":1,"ignored":2,"side":"BUY"})"));
}

TEST(RecordReadingTest, PositionsAndInstrumentsUsePlainRules) {
  auto position = [](std::string_view text) { return read_position(*parse_json(text)); };
  // A quoted number refuses the position, because its quantity follows the plain rule and not the
  // lenient one of orders.
  EXPECT_FALSE(position(R"({"quantity":"10"})"));
  auto read = position(
      R"({"quantity":10,"positionKey":{"instrumentId":42,"positionCode":"P1"},"takeProfit":{"x":1}})");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->quantity, 10.0);
  EXPECT_EQ(read->positionKey->instrumentId, "42");
  EXPECT_EQ(read->takeProfit, Json::parse(R"({"x":1})"));

  auto instrument = [](std::string_view text) { return read_instrument(*parse_json(text)); };
  // Precision has to fit a signed 32-bit integer: the largest value passes, and one step beyond
  // either end is an error rather than a wrapped number.
  EXPECT_TRUE(instrument(R"({"precision":2147483647})"));
  EXPECT_FALSE(instrument(R"({"precision":2147483648})"));
  EXPECT_FALSE(instrument(R"({"precision":-2147483649})"));
  auto fields = instrument(R"({"id":7,"symbol":"AAPL","additionalFields":{"a":"b"}})");
  ASSERT_TRUE(fields);
  EXPECT_EQ(fields->id, "7");
  EXPECT_EQ(fields->additionalFields->at("a"), "b");

  auto metrics = read_account_metrics(*parse_json(R"({"equity":100,"openPl":-1.5})"));
  ASSERT_TRUE(metrics);
  EXPECT_EQ(metrics->equity, 100.0);
  EXPECT_EQ(metrics->openPl, -1.5);
  EXPECT_FALSE(read_account_metrics(*parse_json(R"({"equity":"NaN"})")));
}

TEST(RecordReadingTest, MalformedJsonIsAnError) {
  auto result = parse_json("{\"a\":");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ErrorKind::JsonError);
}

TEST(EpochTest, FormatsUtcSecondsAndRejectsOutOfRange) {
  EXPECT_EQ(epoch_ms_to_iso(0), "1970-01-01T00:00:00Z");
  // The 999 milliseconds are cut off, not rounded up to the next second.
  EXPECT_EQ(epoch_ms_to_iso(1700000000999), "2023-11-14T22:13:20Z");
  EXPECT_EQ(epoch_ms_to_iso(-1000), "1969-12-31T23:59:59Z");
  // Both extremes lie far outside four-digit years and give an empty text.
  EXPECT_EQ(epoch_ms_to_iso(std::numeric_limits<int64_t>::max()), "");
  EXPECT_EQ(epoch_ms_to_iso(std::numeric_limits<int64_t>::min()), "");
}

// A position's protection as the platform reports it: a price, or the
// protective order's object with its fixed price.
TEST(TypesTest, ProtectionPriceIsTheNumberOrTheFixedPrice) {
  struct Case {
    const char* json;
    std::optional<double> price;
  };
  // A removed order has no price even when fixedPrice is set, an offset alone gives none, and a
  // quoted "95" is not taken as a number.
  const Case cases[] = {
      {"101.5", 101.5},
      {R"({"fixedOffset":null,"fixedPrice":95,"orderType":"STOP","removed":false})", 95.0},
      {R"({"fixedPrice":95,"removed":true})", std::nullopt},
      {R"({"fixedOffset":2})", std::nullopt},
      {R"("95")", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(protection_price(Json::parse(c.json)), c.price) << c.json;
  EXPECT_EQ(protection_price(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace talvex
