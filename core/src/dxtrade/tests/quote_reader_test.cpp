// The QUOTE fast path against the general reader: whatever the fast path
// reads must be exactly what the general reader makes of the same text, and
// anything unusual must be left to the general reader.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "quote_reader.h"
#include "push_decoder.h"

namespace talvex::dxtrade {
namespace {

// The general reader: the JSON tree, the envelope, the message.
std::optional<std::vector<PriceQuote>> general(std::string_view piece) {
  // A piece that does not parse, is not an object or has no text type gives nullopt, the same
  // answer as a message of another kind, so the caller cannot tell these apart.
  auto parsed = parse_json(piece);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& root = *parsed;
  if (!root.contains("type") || !root["type"].is_string()) return std::nullopt;
  WsEnvelope envelope;
  envelope.type = root["type"].get<std::string>();
  // An absent accountId or body leaves the envelope's member as it was built, so into_message
  // alone settles what a missing body means.
  if (root.contains("accountId")) envelope.accountId = root["accountId"];
  if (root.contains("body")) envelope.body = root["body"];
  auto message = std::move(envelope).into_message();
  if (auto* quotes = std::get_if<QuoteList>(&message)) return quotes->quotes;
  return std::nullopt;
}

// The table states whether the fast path reads a piece, not which quotes come out. Where it
// declines, the case ends; where it reads, the general reader must read the piece too and give
// equal quotes.
TEST(QuoteReader, ReadsWhatTheGeneralReaderReadsAndLeavesTheRestToIt) {
  struct Case {
    const char* name;
    std::string piece;
    bool fast;  // the fast path reads it
  };
  // The numbers sit on the borders: a date of 9223372036854775807, the largest int64, is read, and
  // one more is declined. Repeats depend on the name: "extra" and "flag" come twice in a piece
  // that is read, while a second type, body or bid makes the fast path decline.
  const std::vector<Case> cases = {
      {"as the platform sends it",
       R"({"accountId":null,"body":[{"ask":101.5,"bid":101,"date":1700000000000,"markPrice":101.25,)"
       R"("symbol":"AAPL"}],"type":"QUOTE"})",
       true},
      {"type first, blanks, two quotes",
       R"( {"type" : "QUOTE", "body": [ {"symbol":"A","bid":1}, {"symbol":"B","ask":2.5e0} ] } )", true},
      {"nulls stay absent, a quote without symbol is dropped",
       R"({"type":"QUOTE","body":[{"symbol":"A","bid":null,"ask":null,"markPrice":null,"date":null},)"
       R"({"bid":1},{"symbol":null,"ask":3}]})",
       true},
      {"unknown members of any shape outside quotes, scalars inside",
       R"({"accountId":{"id":[1,{"x":null}]},"extra":[[]],"type":"QUOTE","extra":1,)"
       R"("body":[{"symbol":"A","currency":"USD","flag":true,"n":-1,"flag":false}]})",
       true},
      {"escapes in a symbol, unsigned and negative numbers",
       R"({"type":"QUOTE","body":[{"symbol":"\u0041\"B\\","bid":18446744073709551615,"ask":-0.5,)"
       R"("date":9223372036854775807}]})",
       true},
      {"an empty body", R"({"type":"QUOTE","body":[]})", true},
      {"a field named twice", R"({"type":"QUOTE","body":[{"symbol":"A","bid":1,"bid":2}]})", false},
      {"type named twice", R"({"type":"QUOTE","type":"QUOTE","body":[]})", false},
      {"body named twice", R"({"type":"QUOTE","body":[],"body":[]})", false},
      {"a fractional date", R"({"type":"QUOTE","body":[{"symbol":"A","date":1.5}]})", false},
      {"a date past int64", R"({"type":"QUOTE","body":[{"symbol":"A","date":9223372036854775808}]})", false},
      {"a numeric symbol", R"({"type":"QUOTE","body":[{"symbol":5}]})", false},
      {"a text price", R"({"type":"QUOTE","body":[{"symbol":"A","bid":"1"}]})", false},
      {"a nested value inside a quote", R"({"type":"QUOTE","body":[{"symbol":"A","x":{"y":1}}]})", false},
      {"a body that is an object", R"({"type":"QUOTE","body":{"symbol":"A"}})", false},
      {"a list item that is not an object", R"({"type":"QUOTE","body":[1]})", false},
      {"no body", R"({"type":"QUOTE"})", false},
      {"another type", R"({"type":"TRADE","body":[{"symbol":"A","last":1}]})", false},
      {"a numeric type", R"({"type":1,"body":[]})", false},
      {"trailing text", R"({"type":"QUOTE","body":[]}x)", false},
      {"cut short", R"({"type":"QUOTE","body":[{"symbol":"A")", false},
      {"not an object", R"(["QUOTE"])", false},
      {"invalid UTF-8 in a symbol", "{\"type\":\"QUOTE\",\"body\":[{\"symbol\":\"\xff\"}]}", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto fast = read_quote_message(c.piece);
    // A failed ASSERT leaves the whole test, not just this round of the loop, so the cases after
    // the first mismatch do not run. The trace names the case that stopped it.
    ASSERT_EQ(fast.has_value(), c.fast);
    if (!fast) continue;
    auto expected = general(c.piece);
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(fast->quotes, *expected);
  }
}

// Comparing two readers would miss a mix-up that both share, so here the expected quote is written
// out. Every field has its own value, and swapping bid 1 with ask 2, for example, would fail.
TEST(QuoteReader, FieldsLandWhereTheGeneralReaderPutsThem) {
  auto fast = read_quote_message(
      R"({"type":"QUOTE","body":[{"symbol":"AAPL","bid":1,"ask":2,"markPrice":1.5,"date":7}]})");
  ASSERT_TRUE(fast);
  EXPECT_EQ(fast->quotes, (std::vector<PriceQuote>{{"AAPL", 1.0, 2.0, 1.5, 7}}));
}

}  // namespace
}  // namespace talvex::dxtrade
