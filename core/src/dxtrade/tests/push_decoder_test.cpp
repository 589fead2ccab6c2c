// Push-frame decoding: frames in, broker events out.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "captured_lines.h"
#include "talvex/diagnostics.h"
#include "push_decoder.h"

namespace talvex::dxtrade {
namespace {

using fixture::CapturedLines;

// The opt overloads print an absent value as a dash, so a missing number cannot be mistaken for
// zero. Whole doubles print without a fraction: a bid of 1.0 reads "1" in the expected lines.
std::string opt(const std::optional<double>& value) {
  return value ? fmt::format("{}", *value) : "-";
}
std::string opt(const std::optional<int64_t>& value) {
  return value ? fmt::format("{}", *value) : "-";
}
// An empty text prints as nothing and an absent one as a dash, which keeps the two apart in the
// expected lines.
std::string opt(const std::optional<std::string>& value) {
  return value ? *value : "-";
}
// Three outcomes are possible, because an account that does not say whether it is paper money
// differs from one that says false.
std::string opt(const std::optional<bool>& value) {
  return value ? (*value ? "true" : "false") : "-";
}

// Joins id, code and paper flag with slashes: id 12 with code P12 and a true flag gives
// "12/P12/true". An account whose id is null gives "/-/-", since its id is an empty string and not
// an absent value.
std::string account_text(const Account& account) {
  return fmt::format("{}/{}/{}", account.id, opt(account.account_code), opt(account.paper_money));
}

// One line per event, with the fields the decoder is responsible for.
std::string describe(const BrokerEvent& event) {
  // A visitor with one overload per kind of event. std::visit must be able to call it for every
  // alternative of the variant, so a new event kind that no overload accepts stops this test from
  // compiling until it is given a text here.
  struct Describe {
    std::string operator()(const AccountsUpdated& e) const {
      std::vector<std::string> ids;
      for (const auto& account : e.accounts) ids.push_back(account_text(account));
      return fmt::format("accounts [{}] current={}", fmt::join(ids, " "),
                         e.current ? account_text(*e.current) : "-");
    }
    std::string operator()(const AccountSwitched& e) const {
      return fmt::format("switched '{}'", e.account_id);
    }
    // Equity is the only metric shown, so a frame case says nothing about how the other metrics
    // were decoded.
    std::string operator()(const MetricsUpdated& e) const {
      return fmt::format("metrics '{}' equity={}", e.account_id, opt(e.metrics.equity));
    }
    // Shows just the number of orders. Their fields are checked through decode_single_order
    // further down.
    std::string operator()(const OrdersUpdated& e) const {
      return fmt::format("orders '{}' n={}", e.account_id, e.orders.size());
    }
    std::string operator()(const PositionsUpdated& e) const {
      return fmt::format("positions '{}' n={}", e.account_id, e.positions.size());
    }
    std::string operator()(const InstrumentsUpdated& e) const {
      return fmt::format("instruments n={}", e.instruments.size());
    }
    // The timestamp is printed as the raw integer, so a case can tell which member it was taken
    // from, such as time in a trade or date in a quote.
    std::string operator()(const QuoteUpdated& e) const {
      const auto& q = e.quote;
      return fmt::format("quote {} bid={} ask={} last={} ts={}", q.symbol, opt(q.bid), opt(q.ask),
                         opt(q.last), opt(q.timestamp));
    }
    std::string operator()(const ShortLocateDestinationsUpdated& e) const {
      return fmt::format("destinations [{}]", fmt::join(e.destinations, " "));
    }
    std::string operator()(const Heartbeat&) const { return "heartbeat"; }
    std::string operator()(const MarketDataFailed& e) const { return fmt::format("no data {}", e.symbol); }
    std::string operator()(const ConnectionNotice& e) const { return fmt::format("notice {}", e.code); }
    std::string operator()(const ProtectedEntryCancelled& e) const {
      return fmt::format("protected entry {} cancelled", e.entry_id);
    }
  };
  return std::visit(Describe{}, event);
}

// Runs the whole decoding path: the frame is split into messages, each message is turned into
// broker events, and each event into one line. A message may give several lines or none, and the
// lines keep the order of the frame, so the expected lists check order as well as content.
std::vector<std::string> events_of(std::string_view frame) {
  std::vector<std::string> lines;
  // The loop iterates over a member of the returned frame. Binding directly to that member keeps
  // the whole temporary alive until the loop ends.
  for (auto& message : parse_atmosphere_frame(frame).messages) {
    // The message is handed over by move and must not be read again after this call.
    for (const auto& event : into_broker_events(std::move(message))) lines.push_back(describe(event));
  }
  return lines;
}

// Exactly 36 characters long, which is why the frames that carry it write 36 as the length in
// front.
constexpr std::string_view kUuid = "0f8fad5b-d9cb-469f-a165-70867728950e";

struct FrameCase {
  // Becomes part of the test's name through the generator at the end of the table, so it must be
  // unique and hold only letters, digits and underscores.
  std::string name;
  std::string frame;
  // The expected lines in order. An empty list means the frame must be swallowed without producing
  // an event.
  std::vector<std::string> events;
};

class FrameTest : public testing::TestWithParam<FrameCase> {};

TEST_P(FrameTest, DecodesToEvents) {
  // Makes the run depend on debug output being switched on, so the cases are decoded under that
  // condition and not silently without it.
  ASSERT_TRUE(debug_enabled());
  EXPECT_EQ(events_of(GetParam().frame), GetParam().events) << GetParam().frame;
}

// Puts the length in bytes and a pipe before the JSON: {} becomes "2|{}". No pipe follows the
// JSON, so when two pieces are joined, the second length starts right after the closing brace of
// the first and the decoder has to find that border itself.
std::string piece(std::string_view json) {
  return fmt::format("{}|{}", json.size(), json);
}

// Several cases are meant to be read against each other. A quote without a symbol is dropped
// alone, but a quote with a text as its bid costs the whole body, including the good quote before
// it. An unknown member named twice is harmless, while a known one named twice rejects the body.
// In PipeInsideString the id holds two pipes and an escaped quote, so splitting at every pipe
// would tear the message apart. UnclosedObjectFallsBackToPipes checks that a broken piece does not
// take the message after it along.
INSTANTIATE_TEST_SUITE_P(
    Frames, FrameTest,
    testing::Values(
        FrameCase{"TrackingIdOnly", fmt::format("36|{}|", kUuid), {}},
        FrameCase{"BackToBackMessages",
                  piece(R"({"type":"QUOTE","body":[{"symbol":"A","bid":1}]})") +
                      piece(R"({"type":"QUOTE","body":[{"symbol":"B","ask":2.5}]})"),
                  {"quote A bid=1 ask=- last=- ts=-", "quote B bid=- ask=2.5 last=- ts=-"}},
        FrameCase{"PipeInsideString",
                  piece(R"({"type":"ACCOUNT_SWITCHED","body":{"accountId":"a|b\"|c"}})") + "|" +
                      piece(R"({"type":"ACCOUNT_SWITCHED","body":{"accountId":"d"}})"),
                  {"switched 'a|b\"|c'", "switched 'd'"}},
        FrameCase{
            "ThreeMessagesInFrameOrder",
            fmt::format("36|{}|", kUuid) +
                piece(R"({"type":"ACCOUNT_METRICS","accountId":"A1","body":{"allMetrics":{"equity":5}}})") +
                piece(
                    R"({"type":"QUOTE","body":[{"symbol":"X","bid":1,"ask":2},{"symbol":"Y","markPrice":3}]})") +
                piece(R"({"type":"SHORT_LOCATE_DESTINATIONS","body":{"destinationCodes":["L1","L2"]}})"),
            {"metrics 'A1' equity=5", "quote X bid=1 ask=2 last=- ts=-", "quote Y bid=- ask=- last=3 ts=-",
             "destinations [L1 L2]"}},
        FrameCase{"UnclosedObjectFallsBackToPipes",
                  R"(10|{"type":"QUOTE"|)" + piece(R"({"type":"ACCOUNT_SWITCHED","body":{"accountId":"z"}})"),
                  {"switched 'z'"}},
        FrameCase{"SecondUuidIsNotATrackingId", fmt::format("36|{}|36|{}|", kUuid, kUuid), {}},
        FrameCase{"WhitespaceAroundJson",
                  "  {\"type\":\"ACCOUNT_SWITCHED\",\"body\":{\"accountId\":\"w\"}} \n",
                  {"switched 'w'"}},
        FrameCase{
            "AccountsNormalized",
            piece(
                R"({"type":"ACCOUNTS","body":{"currentAccount":{"id":12,"accountCode":"P12","paperMoney":true},)"
                R"("availableAccounts":[{"id":12,"accountCode":"P12","paperMoney":true},{"id":"L7","paperMoney":false},{"id":null}]}})"),
            {"accounts [12/P12/true L7/-/false /-/-] current=12/P12/true"}},
        FrameCase{"AccountsWithoutAvailableList",
                  piece(R"({"type":"ACCOUNTS","body":{}})"),
                  {"accounts [] current=-"}},
        FrameCase{"AccountWithoutIdIsUnreadable",
                  piece(R"({"type":"ACCOUNTS","body":{"availableAccounts":[{"accountCode":"X"}]}})"),
                  {}},
        FrameCase{"SwitchedToNumberGivesEmptyId",
                  piece(R"({"type":"ACCOUNT_SWITCHED","body":{"accountId":12}})"),
                  {"switched ''"}},
        FrameCase{"MetricsWithoutAllMetrics", piece(R"({"type":"ACCOUNT_METRICS","body":{}})"), {}},
        FrameCase{"MetricsNotAnObject", piece(R"({"type":"ACCOUNT_METRICS","body":[1]})"), {}},
        FrameCase{"NullAccountIdMeansCurrent",
                  piece(R"({"type":"ACCOUNT_METRICS","accountId":null,"body":{"allMetrics":{}}})") +
                      piece(R"({"type":"ORDERS","accountId":null,"body":[]})") +
                      piece(R"({"type":"POSITIONS","body":[{"uid":"p"}]})"),
                  {"metrics '' equity=-", "orders '' n=0", "positions '' n=1"}},
        FrameCase{"NumericAccountId",
                  piece(R"({"type":"ORDERS","accountId":77,"body":[{}]})"),
                  {"orders '77' n=1"}},
        FrameCase{
            "QuoteWithoutSymbolDropped",
            piece(
                R"({"type":"QUOTE","body":[{"bid":1},{"symbol":"S","markPrice":1.5,"date":1700000000000}]})"),
            {"quote S bid=- ask=- last=1.5 ts=1700000000000"}},
        FrameCase{"QuoteWithWrongTypeRejectsBody",
                  piece(R"({"type":"QUOTE","body":[{"symbol":"S","bid":1},{"symbol":"T","bid":"1"}]})"),
                  {}},
        FrameCase{"QuoteBodyNotAList", piece(R"({"type":"QUOTE","body":{"symbol":"S"}})"), {}},
        FrameCase{
            "TradeGivesLastAndTime",
            piece(
                R"({"type":"TRADE","body":[{"symbol":"T","last":9.5,"time":42,"volume":3,"lastDirection":-1}]})"),
            {"quote T bid=- ask=- last=9.5 ts=42"}},
        FrameCase{"TradeWithFractionalTimeRejected",
                  piece(R"({"type":"TRADE","body":[{"symbol":"T","last":9.5,"time":1.0}]})"),
                  {}},
        FrameCase{"TradeWithOversizedIntegerRejected",
                  piece(R"({"type":"TRADE","body":[{"symbol":"T","volume":9223372036854775808}]})"),
                  {}},
        FrameCase{"SummaryYieldsNothing",
                  piece(R"({"type":"SUMMARY","body":[{"symbol":"S","dayHigh":2,"openInterest":4}]})"),
                  {}},
        FrameCase{"DuplicatedQuoteMemberRejectsBody",
                  piece(R"({"type":"QUOTE","body":[{"symbol":"S","bid":1,"bid":2}]})"),
                  {}},
        FrameCase{"DuplicatedUnknownMemberIsIgnored",
                  piece(R"({"type":"QUOTE","body":[{"symbol":"S","x":1,"x":2}]})"),
                  {"quote S bid=- ask=- last=- ts=-"}},
        FrameCase{"DuplicatedTypeRejectsEnvelope",
                  piece(R"({"type":"QUOTE","type":"QUOTE","body":[{"symbol":"S"}]})"),
                  {}},
        FrameCase{"EnvelopeWithoutType", piece(R"({"body":[]})"), {}},
        FrameCase{"InstrumentsAndUnknownType",
                  piece(R"({"type":"INSTRUMENTS","body":[{"id":1,"symbol":"A"}]})") +
                      piece(R"({"type":"PING","body":{}})"),
                  {"instruments n=1"}},
        FrameCase{"DestinationsAbsentGivesEmptyList",
                  piece(R"({"type":"SHORT_LOCATE_DESTINATIONS","body":{}})"),
                  {"destinations []"}}),
    [](const testing::TestParamInfo<FrameCase>& info) { return info.param.name; });

TEST(AtmosphereFrame, TrackingIdIsTheFirstUuidPiece) {
  // The first id is in upper case and the second in lower case, so the result shows which was
  // taken. It also shows that upper-case digits are accepted and the id is returned as written.
  auto upper = std::string(kUuid);
  // The cast to unsigned char is needed because std::toupper is undefined for negative values,
  // which a plain char may hold.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto frame = parse_atmosphere_frame(fmt::format("36|{}|36|{}|", upper, kUuid));
  EXPECT_EQ(frame.tracking_id, upper);
  // The second id must not turn up as a message either. A frame without any such id, as in the
  // next check, leaves the tracking id empty.
  EXPECT_TRUE(frame.messages.empty());
  EXPECT_EQ(parse_atmosphere_frame("12|").tracking_id, std::nullopt);
}

// Wraps one order in an ORDERS envelope and returns it as the frame parser delivers it, before it
// becomes an event. The account id is inserted as raw JSON: a text must bring its own quotes, as
// the default does, and "null" gives a real null.
Order decode_single_order(std::string_view order_json, std::string_view account_id = "\"ACC\"") {
  // The doubled braces are literal ones in the format string. Braces inside order_json need no
  // doubling, because arguments are not scanned for them.
  auto frame = parse_atmosphere_frame(
      piece(fmt::format(R"({{"type":"ORDERS","accountId":{},"body":[{}]}})", account_id, order_json)));
  EXPECT_EQ(frame.messages.size(), 1u);
  // The size check above records a failure but does not stop, so the empty list has to be handled
  // again before indexing.
  auto* list = frame.messages.empty() ? nullptr : std::get_if<OrderList>(&frame.messages[0]);
  // Returns a default order after recording the failure, as ASSERT macros cannot be used in a
  // function that returns a value. The caller's own checks then run on that empty order.
  if (list == nullptr || list->orders.size() != 1) {
    ADD_FAILURE() << "no single order decoded from " << order_json;
    return {};
  }
  return list->orders[0];
}

TEST(OrdersBody, FillsInMissingFields) {
  Order order =
      decode_single_order(R"({"orderId":5,"quantity":-5,"timeInForce":"GTC","instruments":{"ZZ":1,"AA":2},)"
                          R"("createdTime":0,"modifiedTime":1700000000999,"lastFillTime":86400000})");
  // The order names no account, so it takes the one from the envelope.
  EXPECT_EQ(order.account, "ACC");
  EXPECT_EQ(order.orderId, "5");
  // Derived from the keys of instruments. AA is expected although ZZ was sent first, so the first
  // key in sorted order decides and not the order of arrival.
  EXPECT_EQ(order.instrument, "AA");
  // The side comes from the sign of the quantity: -5 is a sale.
  EXPECT_EQ(order.side, "SELL");
  EXPECT_EQ(order.tif, "GTC");
  // A created time of 0 is a real time, the epoch, and must not be treated as missing.
  EXPECT_EQ(order.issueTime, "1970-01-01T00:00:00Z");
  // The last fill wins over the modified time when both are present: 86400000 ms is exactly one
  // day after the epoch.
  EXPECT_EQ(order.transactionTime, "1970-01-02T00:00:00Z");

  Order modified = decode_single_order(R"({"quantity":0,"modifiedTime":1700000000999})");
  // Zero is not negative, so it counts as a buy.
  EXPECT_EQ(modified.side, "BUY");
  // With no fill time the modified time is used. Its last 999 ms are cut off and not rounded, or
  // the text would end in 21 seconds.
  EXPECT_EQ(modified.transactionTime, "2023-11-14T22:13:20Z");
  EXPECT_EQ(modified.tif, std::nullopt);
  EXPECT_EQ(modified.issueTime, std::nullopt);
}

TEST(OrdersBody, KeepsFieldsThePlatformSent) {
  // Every filled-in field here has a competing source that would give another value: the quantity
  // of -3 would mean SELL, timeInForce would give GTC, and the zero times would give 1970. Any of
  // these in the result would mean that a sent value was overwritten.
  Order order = decode_single_order(
      R"({"account":"OWN","instrument":"I","side":"BUY","quantity":-3,"tif":"DAY","timeInForce":"GTC",)"
      R"("issueTime":"x","transactionTime":"y","createdTime":0,"lastFillTime":0,"instruments":{"Z":1}})",
      "null");
  EXPECT_EQ(order.account, "OWN");
  EXPECT_EQ(order.instrument, "I");
  EXPECT_EQ(order.side, "BUY");
  EXPECT_EQ(order.tif, "DAY");
  EXPECT_EQ(order.issueTime, "x");
  EXPECT_EQ(order.transactionTime, "y");

  // With neither a quantity nor an account to derive from, the fields stay absent. A missing
  // quantity is thus different from the zero above, which gives BUY.
  Order bare = decode_single_order("{}", "null");
  EXPECT_EQ(bare.account, std::nullopt);
  EXPECT_EQ(bare.side, std::nullopt);
}

TEST(OrdersBody, OneUnreadableOrderRejectsTheList) {
  // The first order is readable on its own, but the fractional version in the second rejects the
  // whole list, so not even a shortened update is reported.
  EXPECT_EQ(events_of(piece(R"({"type":"ORDERS","body":[{"orderId":"1"},{"version":2.5}]})")),
            std::vector<std::string>{});
}

TEST(ValueToString, RendersEachJsonKind) {
  struct Case {
    const char* json;
    const char* text;
  };
  // A string loses its quotes, null becomes empty text, and everything else is compact JSON. The
  // last row shows that object members come out sorted by key, whatever order they arrived in.
  for (const auto& c : std::vector<Case>{{"null", ""},
                                         {R"("abc")", "abc"},
                                         {"123456", "123456"},
                                         {"-7", "-7"},
                                         {"1.5", "1.5"},
                                         {"true", "true"},
                                         {R"([1,"a"])", R"([1,"a"])"},
                                         {R"({"b":1,"a":2})", R"({"a":2,"b":1})"}}) {
    EXPECT_EQ(value_to_string(Json::parse(c.json)), c.text) << c.json;
  }
}

TEST(DebugLines, ReportDroppedPiecesAndUnhandledMessages) {
  // Has to exist before the decoding call, since the checks below read the lines it collected
  // during that call.
  CapturedLines lines;
  // One frame holds four kinds of trouble: a piece that is not JSON, a message type without a
  // handler, an object that never closes, and a QUOTE whose body is a number. Each must leave its
  // own line, which also shows that decoding goes on after every one of them. The returned events
  // are not needed.
  events_of("X|" + piece(R"({"type":"NEWS","accountId":"A","body":{"t":"x"}})") + R"(|{"type":)" + "|" +
            piece(R"({"type":"QUOTE","body":5})"));
  EXPECT_TRUE(lines.contains("[ws] Non-JSON frame part (1 chars): X")) << lines.all();
  // The account id is logged as JSON, with its quotes, unlike the plain text that the events
  // carry.
  EXPECT_TRUE(lines.contains(R"([ws] Got message type=NEWS accountId="A")")) << lines.all();
  EXPECT_TRUE(lines.contains(R"([ws] Unhandled message type=NEWS body={"t":"x"})")) << lines.all();
  EXPECT_TRUE(lines.contains("[ws] Failed to parse QUOTE body: invalid type: integer, expected an array"))
      << lines.all();
  // The reason between the two fragments is worded by the JSON parser, so only the fixed start and
  // the quoted raw text are matched.
  bool envelope_line = lines.all().find("[ws] Failed to parse envelope: ") != std::string::npos &&
                       lines.all().find(R"( | raw: {"type":)") != std::string::npos;
  EXPECT_TRUE(envelope_line) << lines.all();
}

TEST(DebugLines, CutLongTextsByCharacters) {
  CapturedLines lines;
  std::string long_piece(150, 'a');
  long_piece += std::string(100, 'b') + "\xC3\xA9" + std::string(100, 'c');  // é is one character
  events_of(long_piece);
  // The count and the cut use different units. The count is the full size in bytes, 150 + 100 + 2
  // + 100 = 352, while the text shown stops after 200 characters: 150 times a and 50 times b.
  std::string expected = fmt::format("[ws] Non-JSON frame part ({} chars): {}", long_piece.size(),
                                     std::string(150, 'a') + std::string(50, 'b'));
  EXPECT_TRUE(lines.contains(expected)) << lines.all();

  // Places the two-byte letter exactly at the limit, as character 200 and bytes 200 and 201. A cut
  // by bytes would leave half a letter; the expected line keeps it whole and drops only the tail.
  // The count is 199 + 2 + 4 = 205.
  std::string with_accent = std::string(199, 'a') + "\xC3\xA9" + "tail";
  events_of(with_accent);
  EXPECT_TRUE(lines.contains(
      fmt::format("[ws] Non-JSON frame part (205 chars): {}", std::string(199, 'a') + "\xC3\xA9")))
      << lines.all();
}

TEST(DebugLines, OrdersRawBodyIsLoggedBeforeParsing) {
  CapturedLines lines;
  // The fractional version makes the body unreadable, so the raw line can appear only if it is
  // written regardless of whether the orders parse. That leaves the text at hand when the failure
  // line follows.
  events_of(piece(R"({"type":"ORDERS","body":[{"version":2.5}]})"));
  EXPECT_TRUE(lines.contains(R"([ws] ORDERS raw body: [{"version":2.5}])")) << lines.all();
  EXPECT_NE(lines.all().find("[ws] Failed to parse ORDERS body: "), std::string::npos) << lines.all();
}

}  // namespace
}  // namespace talvex::dxtrade
