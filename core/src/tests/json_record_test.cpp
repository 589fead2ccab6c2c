// The record reader's failures, one wording for every JSON record.

#include "talvex/json_record.h"

#include <gtest/gtest.h>

namespace talvex {
namespace {

struct Inner {
  std::optional<double> price;
};

// The field calls return nothing to check here; a failure is held by the reader and comes out of
// finish in place of the record.
Result<Inner> read_inner(const Json& value) {
  RecordReader r(value);
  Inner inner;
  r.float64("price", inner.price);
  return r.finish(inner);
}

struct Sample {
  // Kept as raw JSON because required_any accepts every type, null included; only a missing id is
  // an error.
  Json id;
  std::optional<std::string> name;
  std::optional<int32_t> count;
  std::optional<std::vector<std::string>> tags;
  std::optional<Inner> inner;
  std::optional<std::vector<Inner>> inners;
};

// The order of these calls decides which failure is reported when there are several: id is read
// first, so {"name":5} complains about the missing id and not about the name.
Result<Sample> read_sample(const Json& value) {
  RecordReader r(value);
  Sample sample;
  r.required_any("id", sample.id);
  r.text("name", sample.name);
  r.integer("count", sample.count);
  r.text_list("tags", sample.tags);
  r.record("inner", sample.inner, &read_inner);
  r.list("inners", sample.inners, &read_inner);
  return r.finish(std::move(sample));
}

// The failure text of reading `text`; empty when it reads.
std::string failure_of(std::string_view text) {
  auto json = parse_json(text);
  // Broken JSON gets a text of its own, so a typing mistake in a table row cannot pass for a
  // reader failure.
  if (!json) return "unparsable";
  auto sample = read_sample(*json);
  if (sample) return "";
  EXPECT_EQ(sample.error().kind(), ErrorKind::JsonError);
  return sample.error().message();
}

TEST(RecordReaderTest, FailuresNameTheFieldAndWhatWasExpected) {
  struct Case {
    const char* json;
    const char* failure;
  };
  // In the first row the null name reads as absent, and the repeated x is accepted because no call
  // asks for that field. The number 2147483648 is one past the largest int32_t.
  const Case cases[] = {
      {R"({"id":null,"name":null,"count":-3,"x":1,"x":2})", ""},
      {R"([])", "invalid type: array, expected an object"},
      {R"({"name":5})", "missing field `id`"},  // the first failure is the one reported
      {R"({"id":1,"name":5})", "invalid type for field `name`: integer, expected a string"},
      {R"({"id":1,"count":1.0})", "invalid type for field `count`: floating point, expected an integer"},
      {R"({"id":1,"count":2147483648})", "invalid value for field `count`: 2147483648 is out of range"},
      {R"({"id":1,"name":"a","name":"b"})", "duplicate field `name`"},
      {R"({"id":1,"id":2})", "duplicate field `id`"},
      {R"({"id":1,"tags":"a"})", "invalid type for field `tags`: string, expected an array"},
      {R"({"id":1,"tags":["a",null]})", "field `tags`: invalid type: null, expected a string"},
      {R"({"id":1,"inner":{"price":"1"}})",
       "field `inner`: invalid type for field `price`: string, expected a number"},
      {R"({"id":1,"inners":[{},true]})", "field `inners`: invalid type: boolean, expected an object"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure_of(c.json), c.failure) << c.json;
}

// Called directly, read_list has no field name to put in front, so the item's message arrives
// unchanged; reached through a record's field, it gets the field prefix.
TEST(RecordReaderTest, ListOfRecordsPassesAnItemsFailureOn) {
  auto items = read_list(*parse_json(R"([{},{"price":true}])"), &read_inner);
  ASSERT_FALSE(items);
  EXPECT_EQ(items.error().message(), "invalid type for field `price`: boolean, expected a number");
  EXPECT_EQ(read_list(Json::object(), &read_inner).error().message(),
            "invalid type: object, expected an array");
}

}  // namespace
}  // namespace talvex
