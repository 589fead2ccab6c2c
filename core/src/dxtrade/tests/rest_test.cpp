// REST operations: bodies byte for byte, header sets, failure rules.

#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include <fmt/format.h>

#include "orders_reader.h"
#include "rest.h"
#include "sim_fixture.h"

namespace talvex::dxtrade {
namespace {

using namespace std::chrono_literals;
using fixture::CapturedLines;
using fixture::expect_exact_headers;
using fixture::kTrackingId;
using fixture::last_request;
using fixture::logged_in_handle;
using fixture::start_sim;
using sim::DxSimOptions;

// One order_body call and the exact text it must give. The account stands beside the order because
// order_body takes it as an argument of its own.
struct OrderBodyCase {
  std::string name;
  OrderRequest order;
  std::string account;
  std::string body;
};

// Members are sorted by name at both levels and no blanks are written, so there is one right text
// for an order and plain equality can check it. A new member of the body has to appear here at its
// sorted place.
TEST(OrderBody, IsWrittenCompactWithSortedMembers) {
  auto nan = std::numeric_limits<double>::quiet_NaN();
  // The side sets the sign of the quantity and the sign given is dropped: a sell of 10 goes as
  // -10, a buy of -2.5 as 2.5. Whole quantities are written as integers, but zero stays a float,
  // so a sell of 0 becomes -0.0; not-a-number becomes null. A market order loses its price, 3.0
  // here, while a stop-limit keeps its 4.5. An absent position effect goes out as OPENING. The
  // instrument id "+42" is sent as 42, and "abc" or "+" leaves the member out.
  const std::vector<OrderBodyCase> cases = {
      {"limit buy",
       {"AAPL", Side::Buy, 10, OrderType::Limit, 1.25, TimeInForce::Day, std::nullopt, "1001"},
       "P1",
       R"({"accountId":"P1","directExchange":false,"legs":[{"instrumentId":1001,"positionEffect":"OPENING",)"
       R"("ratioQuantity":1,"symbol":"AAPL"}],"limitPrice":1.25,"orderSide":"BUY","orderType":"LIMIT",)"
       R"("quantity":10,"requestId":"gwt-uid-1234-T","timeInForce":"DAY"})"},
      {"sell is negative",
       {"AAPL", Side::Sell, 10, OrderType::Limit, 2.0, TimeInForce::Gtc, PositionEffect::Closing,
        std::nullopt},
       "",
       R"({"accountId":"","directExchange":false,"legs":[{"positionEffect":"CLOSING","ratioQuantity":1,)"
       R"("symbol":"AAPL"}],"limitPrice":2.0,"orderSide":"SELL","orderType":"LIMIT","quantity":-10,)"
       R"("requestId":"gwt-uid-1234-T","timeInForce":"GTC"})"},
      {"fraction, market with price",
       {"X", Side::Buy, -2.5, OrderType::Market, 3.0, TimeInForce::Ioc, std::nullopt, "+42"},
       "A",
       R"({"accountId":"A","directExchange":false,"legs":[{"instrumentId":42,"positionEffect":"OPENING",)"
       R"("ratioQuantity":1,"symbol":"X"}],"orderSide":"BUY","orderType":"MARKET","quantity":2.5,)"
       R"("requestId":"gwt-uid-1234-T","timeInForce":"IOC"})"},
      {"zero is a float",
       {"X", Side::Sell, 0, OrderType::StopLimit, 4.5, TimeInForce::Day, std::nullopt, "abc"},
       "A",
       R"({"accountId":"A","directExchange":false,"legs":[{"positionEffect":"OPENING","ratioQuantity":1,)"
       R"("symbol":"X"}],"limitPrice":4.5,"orderSide":"SELL","orderType":"STOP_LIMIT","quantity":-0.0,)"
       R"("requestId":"gwt-uid-1234-T","timeInForce":"DAY"})"},
      {"not a number",
       {"X", Side::Buy, nan, OrderType::Limit, std::nullopt, TimeInForce::Day, std::nullopt, "+"},
       "A",
       R"({"accountId":"A","directExchange":false,"legs":[{"positionEffect":"OPENING","ratioQuantity":1,)"
       R"("symbol":"X"}],"orderSide":"BUY","orderType":"LIMIT","quantity":null,"requestId":"gwt-uid-1234-T",)"
       R"("timeInForce":"DAY"})"},
  };
  // No price grid is passed, so the limit prices go out as the cases give them.
  for (const auto& c : cases)
    EXPECT_EQ(order_body(c.order, c.account, "gwt-uid-1234-T", std::nullopt), c.body) << c.name;
}

// A protected entry carries its stop-loss and take-profit as the browser
// client sends them, on the grid away from the entry, for the quantity that
// closes it.
TEST(OrderBody, ProtectionObjectsCloseTheEntryAwayFromIt) {
  // On a grid of 0.05 the stop of the buy, 95.02, lies between 95.00 and 95.05 and goes down; its
  // target, 105.01, lies between 105.00 and 105.05 and goes up. Both end further from the entry
  // than asked.
  const PriceTick nickel{0.05, 2};
  OrderRequest buy{"AAPL",       Side::Buy,        10,           OrderType::Market,
                   std::nullopt, TimeInForce::Day, std::nullopt, std::nullopt};
  buy.protection = Protection{.stop = 95.02, .target = 105.01};
  // The entry buys 10, so both protective orders carry -10, the signed quantity of a sell. They
  // differ in type: the stop-loss is a STOP and the take-profit a LIMIT.
  EXPECT_EQ(
      order_body(buy, "P1", "r", nickel),
      R"({"accountId":"P1","directExchange":false,"legs":[{"positionEffect":"OPENING","ratioQuantity":1,)"
      R"("symbol":"AAPL"}],"orderSide":"BUY","orderType":"MARKET","quantity":10,"requestId":"r",)"
      R"("stopLoss":{"fixedOffset":null,"fixedPrice":95.0,"orderType":"STOP","priceFixed":true,)"
      R"("quantityForProtection":-10,"removed":false},)"
      R"("takeProfit":{"fixedOffset":null,"fixedPrice":105.05,"orderType":"LIMIT","priceFixed":true,)"
      R"("quantityForProtection":-10,"removed":false},"timeInForce":"DAY"})");

  // For a sell the stop lies above the entry, so the same 105.01 that was a target before now goes
  // up to 105.05 as a stop, and the closing quantity is a positive 2.5.
  OrderRequest sell{"AAPL", Side::Sell,       2.5,          OrderType::Limit,
                    100.0,  TimeInForce::Gtc, std::nullopt, std::nullopt};
  sell.protection = Protection{.stop = 105.01};
  std::string body = order_body(sell, "P1", "r", nickel);
  EXPECT_NE(body.find(R"("stopLoss":{"fixedOffset":null,"fixedPrice":105.05,"orderType":"STOP",)"
                      R"("priceFixed":true,"quantityForProtection":2.5,"removed":false})"),
            std::string::npos)
      << body;
  // A protection with no target leaves the takeProfit member out altogether; it is not sent as
  // null.
  EXPECT_EQ(body.find("takeProfit"), std::string::npos) << body;
}

// The order holds the id as text and the leg holds it as a number, so the text must fit an int64:
// 9223372036854775807 is sent, one more is not. An id that cannot be read does not fail the order,
// it only leaves the member out.
TEST(OrderBody, InstrumentIdMustBeADecimal64BitInteger) {
  struct Case {
    std::optional<std::string> id;
    // instrumentId sorts before positionEffect, so the first characters of the leg are enough to
    // show whether the id was written.
    std::string leg_start;
  };
  for (const auto& c : std::vector<Case>{{"-7", R"({"instrumentId":-7,)"},
                                         {"9223372036854775807", R"({"instrumentId":9223372036854775807,)"},
                                         {"9223372036854775808", R"({"positionEffect")"},
                                         {"", R"({"positionEffect")"},
                                         {"+-5", R"({"positionEffect")"},
                                         {"1e3", R"({"positionEffect")"},
                                         {std::nullopt, R"({"positionEffect")"}}) {
    OrderRequest order{"S",          Side::Buy, 1, OrderType::Market, std::nullopt, TimeInForce::Day,
                       std::nullopt, c.id};
    std::string body = order_body(order, "A", "r", std::nullopt);
    EXPECT_NE(body.find(R"("legs":[)" + c.leg_start), std::string::npos) << c.id.value_or("(none)") << body;
  }
}

// Absent and empty differ: no account drops the accountId member, while an empty position code is
// still sent as empty text.
TEST(ClosePositionBody, LeavesOutAnAbsentAccount) {
  EXPECT_EQ(
      close_position_body("P1", "", "AAPL", "gwt-uid-1000-u"),
      R"({"positionKey":{"accountId":"P1","positionCode":"","symbol":"AAPL"},"requestId":"gwt-uid-1000-u"})");
  EXPECT_EQ(close_position_body(std::nullopt, "PC-1", "MSFT", "r"),
            R"({"positionKey":{"positionCode":"PC-1","symbol":"MSFT"},"requestId":"r"})");
}

// The number runs from 1000 to 9999, as its first digit may not be 0. The UUID pattern is that of
// version 4: the third group starts with 4 and the fourth with 8, 9, a or b. Both values are
// random, so one round would prove little and the check is repeated.
TEST(RequestId, HasAFourDigitNumberAndTheSuffix) {
  std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::regex id("gwt-uid-[1-9][0-9]{3}-sfx");
  for (int i = 0; i < 50; ++i) {
    EXPECT_TRUE(std::regex_match(random_uuid(), uuid));
    EXPECT_TRUE(std::regex_match(request_id("sfx"), id));
  }
  EXPECT_NE(random_uuid(), random_uuid());
}

// A handle logged in to a fresh simulator, without a push channel.
class RestTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so the tests can use sim_ and
  // handle_ without checking them again.
  void SetUp() override {
    sim_ = start_sim();
    ASSERT_TRUE(sim_);
    handle_ = logged_in_handle(sim_->base_url(), "P1001");
    ASSERT_TRUE(handle_);
  }

  // The REST header set as the handle sends it now.
  void expect_rest_headers(const sim::DxSimRequest& request) {
    // The jar's content changes as the platform sets cookies, so the expected Cookie is copied
    // from the request itself. That makes the header comparison blind to a wrong cookie, which is
    // why the session id is then looked for separately. The token is read from the simulator at
    // the time of the call.
    auto cookie = request.header("Cookie").value_or("");
    expect_exact_headers(request, browser_headers(HeaderSet::Rest, {.base_url = sim_->base_url(),
                                                                    .csrf_token = sim_->csrf_token(),
                                                                    .tracking_id = kTrackingId,
                                                                    .cookie = cookie}));
    EXPECT_NE(cookie.find("JSESSIONID=" + sim_->session_id()), std::string::npos);
  }

  // Members are destroyed in reverse order, so the fixture lets go of the handle while the
  // simulator it talks to still exists. Keep sim_ declared first.
  std::unique_ptr<sim::DxTradeSim> sim_;
  std::shared_ptr<DxTradeHandle> handle_;
};

// place_order posts twice, first to the pre-check and then to the order path. Equal bodies also
// mean that one request id is made per order and shared by both posts.
TEST_F(RestTest, PlaceOrderSendsTheSameBodyToPreCheckAndOrder) {
  CapturedLines lines;
  auto answer = handle_->place_order(OrderRequest{"AAPL", Side::Buy, 10, OrderType::Market, std::nullopt,
                                                  TimeInForce::Day, std::nullopt, "1001"});
  ASSERT_TRUE(answer) << answer.error().display();
  auto check = last_request(*sim_, "POST", "/api/prospectiveMetrics/orders/single");
  auto order = last_request(*sim_, "POST", "/api/orders/single");
  ASSERT_TRUE(check && order);
  EXPECT_EQ(check->body, order->body);
  // The number in the request id is random, so the body is matched by a pattern instead of
  // compared; the suffix must be the handle's tracking id. Braces and brackets of the JSON are
  // escaped because they have a meaning in a regex.
  std::regex body(R"(\{"accountId":"P1001","directExchange":false,"legs":\[\{"instrumentId":1001,)"
                  R"("positionEffect":"OPENING","ratioQuantity":1,"symbol":"AAPL"\}\],"orderSide":"BUY",)"
                  R"("orderType":"MARKET","quantity":10,"requestId":"gwt-uid-[0-9]{4}-)" +
                  std::string(kTrackingId) + R"(","timeInForce":"DAY"\})");
  EXPECT_TRUE(std::regex_match(order->body, body)) << order->body;
  expect_rest_headers(*check);
  expect_rest_headers(*order);
  EXPECT_EQ(order->header("Content-Type"), "application/json; charset=UTF-8");

  // The log is checked against the body that really arrived, so the payload line has to show the
  // order exactly as sent.
  EXPECT_TRUE(lines.contains("[order] payload: " + order->body)) << lines.all();
  std::string base = sim_->base_url();
  EXPECT_TRUE(
      lines.contains(fmt::format("[order] POST {}/api/prospectiveMetrics/orders/single (pre-check)", base)));
  EXPECT_TRUE(lines.contains_prefix("[order] pre-check response: ")) << lines.all();
  EXPECT_TRUE(lines.contains(fmt::format("[order] POST {}/api/orders/single (order)", base)));
}

// The platform takes the protection, lists the protective orders linked to
// their entry (read alike by both ORDERS readers) and reports them on the
// position.
TEST_F(RestTest, ProtectedEntryIsTakenAndItsOrdersLinkToIt) {
  OrderRequest order{"AAPL",       Side::Buy,        10,           OrderType::Market,
                     std::nullopt, TimeInForce::Day, std::nullopt, std::nullopt};
  order.protection = Protection{.stop = 150.025, .target = 250.011};
  auto answer = handle_->place_order(order);
  ASSERT_TRUE(answer) << answer.error().display();

  // The simulator's list is wrapped into a push message by hand, which lets both readers work from
  // the same text: one takes the whole piece, the other the body cut out of the parsed tree.
  const std::string piece =
      Json{{"type", "ORDERS"}, {"accountId", "P1001"}, {"body", sim_->orders_json("P1001")}}.dump();
  auto orders = read_orders_envelope(piece);
  ASSERT_TRUE(orders);
  // The parsed tree is a temporary that ends with this statement, so the orders that read_orders
  // returns must own their data.
  auto general = read_orders(*parse_json(piece)->find("body"));
  ASSERT_TRUE(general);
  EXPECT_EQ(orders->orders, *general);
  const auto& listed = orders->orders;
  // The new orders are the last three of the list: the entry, then its two protective orders. The
  // size is checked first because size() - 3 on a shorter list would wrap round to a huge index.
  ASSERT_GE(listed.size(), 3u);
  const Order& entry = listed[listed.size() - 3];
  const std::optional<std::string> entry_id = entry.orderId;
  // The link is checked from both ends: the entry names two linked orders, and each of those gives
  // the entry's id as its parent.
  ASSERT_TRUE(entry.links);
  EXPECT_EQ(entry.links->size(), 2u);
  EXPECT_EQ(parent_order_id(listed[listed.size() - 2]), entry_id);
  EXPECT_EQ(parent_order_id(listed[listed.size() - 1]), entry_id);

  auto positions = read_positions(sim_->positions_json("P1001"));
  ASSERT_TRUE(positions);
  // The position is matched by instrument id, and its key is tested first since it is optional.
  auto aapl = std::ranges::find_if(*positions, [](const Position& position) {
    return position.positionKey && position.positionKey->instrumentId == "1001";
  });
  ASSERT_NE(aapl, positions->end());
  // The prices come back on a grid of 0.01, moved away from the bought entry: the stop 150.025
  // down to 150.02 and the target 250.011 up to 250.02.
  EXPECT_EQ(protection_price(aapl->stopLoss), 150.02);
  EXPECT_EQ(protection_price(aapl->takeProfit), 250.02);
}

// The two failures are treated differently. A pre-check that answers 500 is logged and passed
// over; the 400 of the order itself is what the caller gets. An order can therefore be live at the
// platform although its pre-check failed.
TEST_F(RestTest, FailedPreCheckStillSendsTheOrder) {
  CapturedLines lines;
  sim_->fail_path("/api/prospectiveMetrics/orders/single", 500, "precheck broke");
  sim_->fail_path("/api/orders/single", 400, R"({"errorCode":"REJECTED"})");
  auto answer = handle_->place_order(OrderRequest{"AAPL", Side::Sell, 1, OrderType::Limit, 1.5,
                                                  TimeInForce::Gtc, std::nullopt, std::nullopt});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().display(),
            fmt::format(R"(HTTP error: HTTP 400 from {}/api/orders/single: {{"errorCode":"REJECTED"}})",
                        sim_->base_url()));
  EXPECT_TRUE(last_request(*sim_, "POST", "/api/orders/single"));
  EXPECT_TRUE(
      lines.contains(fmt::format("[order] pre-check failed (continuing): HTTP 500 from "
                                 "{}/api/prospectiveMetrics/orders/single: precheck broke",
                                 sim_->base_url())))
      << lines.all();
}

// The price of a hotkey (a quote plus an offset) leaves in its shortest
// decimal form; the instrument's grid is asked of the platform once per
// symbol.
TEST_F(RestTest, LimitPriceOfAHotkeyGoesOutRounded) {
  // The sum 412.1 + 0.05 can miss the double nearest to 412.15 by a tiny amount. Since a buy
  // rounds down and a sell up, such noise must not cost a whole step, so both sides have to send
  // 412.15, in the pre-check as well as in the order.
  for (Side side : {Side::Buy, Side::Sell}) {
    auto answer = handle_->place_order(limit_day_order("AAPL", side, 1, 412.1 + 0.05));
    ASSERT_TRUE(answer) << answer.error().display();
    for (const char* path : {"/api/prospectiveMetrics/orders/single", "/api/orders/single"}) {
      auto sent = last_request(*sim_, "POST", path);
      ASSERT_TRUE(sent) << path;
      EXPECT_NE(sent->body.find(R"("limitPrice":412.15,)"), std::string::npos) << sent->body;
    }
  }
  // Two orders in the same symbol went out above, so a count of one shows that the second used the
  // grid fetched for the first.
  size_t asked = 0;
  for (const auto& request : sim_->requests()) {
    if (request.path() == "/api/instruments/info") {
      EXPECT_EQ(request.query("symbol"), "AAPL");
      ++asked;
    }
  }
  EXPECT_EQ(asked, 1u);
}

// The grid is the instrument's price increment, else its precision; a buy
// rounds down onto it and a sell up. Without instrument info the order
// still goes, with the noise of the arithmetic removed.
TEST(RestLimitPrice, RoundedOntoTheGridTheInstrumentInfoGives) {
  DxSimOptions options;
  // NICKEL gives its step directly. DIME has no increment, so its precision of one decimal stands
  // for a step of 0.1. NOINFO is a known instrument whose info request is made to fail below.
  options.instruments = {
      {.id = 1, .symbol = "NICKEL", .description = "on a 0.05 grid", .price = 10, .price_increment = 0.05},
      {.id = 2,
       .symbol = "DIME",
       .description = "precision only",
       .price = 10,
       .price_increment = std::nullopt,
       .precision = 1},
      {.id = 3, .symbol = "NOINFO", .description = "info down", .price = 10}};
  auto sim = start_sim(std::move(options));
  ASSERT_TRUE(sim);
  auto handle = logged_in_handle(sim->base_url(), "P1001");
  ASSERT_TRUE(handle);
  struct Case {
    const char* symbol;
    Side side;
    double price;
    const char* sent;
    bool info_down = false;
  };
  // On the 0.05 grid 10.13 lies between 10.10 and 10.15, so the buy sends 10.1 and the sell 10.15.
  // On the 0.1 grid a buy at 10.16 sends 10.1 and a sell at 10.11 sends 10.2. With no grid, 0.1 +
  // 0.2, which is 0.30000000000000004 as a double, is still sent as 0.3.
  const Case cases[] = {
      {"NICKEL", Side::Buy, 10.13, R"("limitPrice":10.1,)"},
      {"NICKEL", Side::Sell, 10.13, R"("limitPrice":10.15,)"},
      {"DIME", Side::Buy, 10.16, R"("limitPrice":10.1,)"},
      {"DIME", Side::Sell, 10.11, R"("limitPrice":10.2,)"},
      {"NOINFO", Side::Buy, 0.1 + 0.2, R"("limitPrice":0.3,)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.symbol);
    // The fault is set for the path and not for one symbol, so this case stands last, where it
    // cannot touch the others.
    if (c.info_down) sim->fail_path("/api/instruments/info", 404, "instrument info is down");
    CapturedLines lines;
    auto answer = handle->place_order(limit_day_order(c.symbol, c.side, 1, c.price));
    ASSERT_TRUE(answer) << answer.error().display();
    auto order = last_request(*sim, "POST", "/api/orders/single");
    ASSERT_TRUE(order);
    EXPECT_NE(order->body.find(c.sent), std::string::npos) << order->body;
    // A missing grid does not fail the order, so the log line is the only sign the test has that
    // the price went out without one.
    if (c.info_down) {
      EXPECT_TRUE(lines.contains_prefix("[order] price grid of NOINFO unknown (HTTP error: HTTP 404 from "))
          << lines.all();
    }
  }
}

TEST_F(RestTest, CancelAndClose) {
  auto cancelled = handle_->cancel_order("P 1&2", "chain/9");
  auto cancel = last_request(*sim_, "DELETE", "/api/orders/cancel");
  ASSERT_TRUE(cancel);
  // Query values are form-encoded: a blank becomes +, & becomes %26 and / becomes %2F. "P 1&2"
  // thus turns into P+1%262, where the last 2 is the digit of the account and not part of the
  // escape.
  EXPECT_EQ(cancel->target, "/api/orders/cancel?accountId=P+1%262&orderChainId=chain%2F9");
  EXPECT_EQ(cancel->body, "");
  expect_rest_headers(*cancel);
  // An unknown order: the platform's error status comes back as HttpError.
  ASSERT_FALSE(cancelled);
  std::regex unknown_order("HTTP 4[0-9]{2} from " + sim_->base_url() + R"(/api/orders/cancel\?.*: .+)");
  EXPECT_TRUE(std::regex_match(cancelled.error().message(), unknown_order)) << cancelled.error().display();

  // With status 200 fail_path causes no failure; it makes the simulator give a fixed answer, which
  // close_position hands back as raw text. The suggest checks further down use it in the same way.
  sim_->fail_path("/api/positions/close", 200, "closed");
  auto closed = handle_->close_position("", "AAPL");
  ASSERT_TRUE(closed) << closed.error().display();
  EXPECT_EQ(*closed, "closed");
  auto close = last_request(*sim_, "POST", "/api/positions/close");
  ASSERT_TRUE(close);
  // The caller passes just a position code and a symbol; the account in the key is the one the
  // handle is logged in to. The request id's suffix is checked by its form, a version 4 UUID, and
  // not against the tracking id as for an order.
  std::regex body(
      R"(\{"positionKey":\{"accountId":"P1001","positionCode":"","symbol":"AAPL"\},)"
      R"("requestId":"gwt-uid-[0-9]{4}-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"\})");
  EXPECT_TRUE(std::regex_match(close->body, body)) << close->body;
  expect_rest_headers(*close);
}

TEST_F(RestTest, SearchAndInstrumentInfo) {
  auto found = handle_->search_symbol("AA PL");
  ASSERT_TRUE(found) << found.error().display();
  auto suggest = last_request(*sim_, "GET", "/api/suggest");
  ASSERT_TRUE(suggest);
  EXPECT_EQ(suggest->target, "/api/suggest?text=AA+PL");
  expect_rest_headers(*suggest);

  // The numeric id 7 is read into text as "7". An entry without members is kept as an empty
  // suggestion, so the list stays as long as the platform's.
  sim_->fail_path("/api/suggest", 200,
                  R"({"suggests":[{"id":7,"name":"N","description":"D","type":"STOCK"},{}]})");
  auto listed = handle_->search_symbol("x");
  ASSERT_TRUE(listed) << listed.error().display();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0], (SymbolSuggest{"7", "N", "D", "STOCK"}));
  EXPECT_EQ((*listed)[1], SymbolSuggest{});

  // An answer without a suggests member means that nothing was found, and is not an error.
  sim_->fail_path("/api/suggest", 200, "{}");
  auto empty = handle_->search_symbol("x");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  // All three answers come with status 200, so the request itself succeeds and the reading fails.
  // Text that is not JSON, a name of the wrong type and a list that is an object end in the same
  // error kind and the same opening words; one bad entry fails the whole search.
  for (std::string_view unreadable : {"not json", R"({"suggests":[{"name":5}]})", R"({"suggests":{}})"}) {
    sim_->fail_path("/api/suggest", 200, std::string(unreadable));
    auto failed = handle_->search_symbol("x");
    ASSERT_FALSE(failed) << unreadable;
    EXPECT_EQ(failed.error().kind(), ErrorKind::IoError) << unreadable;
    EXPECT_TRUE(failed.error().message().starts_with("Failed to read JSON: ")) << failed.error().message();
  }

  auto info = handle_->get_instrument_info("MSFT");
  ASSERT_TRUE(info) << info.error().display();
  EXPECT_EQ(info->symbol, "MSFT");
  auto request = last_request(*sim_, "GET", "/api/instruments/info");
  ASSERT_TRUE(request);
  // The caller gives the symbol alone; the handle adds the timezone offset and the ex-dividend
  // flag itself.
  EXPECT_EQ(request->target, "/api/instruments/info?symbol=MSFT&timezoneOffset=-300&withExDividends=true");
  expect_rest_headers(*request);

  sim_->fail_path("/api/instruments/info", 200, R"({"precision":"two"})");
  auto bad = handle_->get_instrument_info("MSFT");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("Failed to read JSON: ")) << bad.error().message();
  sim_->fail_path("/api/instruments/info", 404, "no such symbol");
  auto missing = handle_->get_instrument_info("ZZZ");
  ASSERT_FALSE(missing);
  // The message quotes the full address with its query, so it shows which symbol was asked for.
  EXPECT_EQ(missing.error().message(),
            fmt::format(
                "HTTP 404 from {}/api/instruments/info?symbol=ZZZ&timezoneOffset=-300&withExDividends=true: "
                "no such symbol",
                sim_->base_url()));
}

// One call makes two PUTs with the same symbols in the same order. The market data request must
// carry symbolsToRemove even though subscribing removes nothing.
TEST_F(RestTest, SubscribeQuotesPutsBothLists) {
  std::vector<std::string_view> symbols = {"AAPL", "MSFT"};
  ASSERT_TRUE(handle_->subscribe_quotes(symbols));
  auto instruments = last_request(*sim_, "PUT", "/api/instruments/subscribeInstrumentSymbols");
  auto market = last_request(*sim_, "PUT", "/api/marketdata");
  ASSERT_TRUE(instruments && market);
  EXPECT_EQ(instruments->body, R"({"instruments":["AAPL","MSFT"]})");
  EXPECT_EQ(market->body, R"({"symbolsToAdd":["AAPL","MSFT"],"symbolsToRemove":[]})");
  expect_rest_headers(*instruments);
  expect_rest_headers(*market);
}

TEST_F(RestTest, OrderHistoryAlwaysSucceeds) {
  {
    // The block ends this capture before the next one is opened, so the lines of the accepted and
    // of the failed request are looked for separately.
    CapturedLines lines;
    ASSERT_TRUE(handle_->request_order_history(1700000000000, 1700086400000));
    EXPECT_TRUE(lines.contains("[orders] historyToOrders request accepted")) << lines.all();
  }
  auto history = last_request(*sim_, "POST", "/api/orders/historyToOrders");
  ASSERT_TRUE(history);
  // The range travels in the query and the POST has an empty body.
  EXPECT_EQ(history->target, "/api/orders/historyToOrders?from=1700000000000&to=1700086400000");
  EXPECT_EQ(history->body, "");
  expect_rest_headers(*history);
  CapturedLines lines;
  sim_->fail_path("/api/orders/historyToOrders", 404, "gone");
  // The platform answers 404 and the call still reports success; the failure shows in the log
  // alone, so callers cannot learn from the result whether history was taken.
  EXPECT_TRUE(handle_->request_order_history(0, 1));
  EXPECT_TRUE(
      lines.contains(fmt::format("[orders] historyToOrders failed: HTTP 404 from "
                                 "{}/api/orders/historyToOrders?from=0&to=1: gone",
                                 sim_->base_url())))
      << lines.all();
}

TEST_F(RestTest, SwitchAccount) {
  CapturedLines lines;
  ASSERT_TRUE(handle_->switch_account("P1002"));
  EXPECT_EQ(handle_->account_id(), "P1002");
  auto switched = last_request(*sim_, "POST", "/api/accounts/switch");
  ASSERT_TRUE(switched);
  // The switch's own header set: no tracking id.
  EXPECT_FALSE(switched->header("X-Atmosphere-tracking-id"));
  // Its cookies go into the jar for later requests.
  handle_->cancel_order("P1002", "1");
  auto cancel = last_request(*sim_, "DELETE", "/api/orders/cancel");
  ASSERT_TRUE(cancel);
  EXPECT_NE(cancel->header("Cookie")->find("DXT_ACCOUNT=P1002"), std::string::npos);

  // A refused switch leaves the handle, and every later order, where it was.
  sim_->fail_path("/api/accounts/switch", 403, "not yours");
  auto refused = handle_->switch_account("L9");
  ASSERT_FALSE(refused);
  // The error names the account asked for and the one still selected, here P1002 from the switch
  // above. The status 403 and the platform's own text go to the log instead.
  EXPECT_EQ(refused.error().message(), "Account L9 could not be selected (the platform is on P1002)");
  EXPECT_EQ(handle_->account_id(), "P1002");
  EXPECT_TRUE(lines.contains("[auth] switch_account got 403 for account L9: not yours")) << lines.all();
}

// With nobody answering, subscribing and asking for history still report success, while switching
// accounts and placing an order must return HttpError, since the caller acts on their outcome.
TEST(RestUnreachable, FailuresFollowTheRulesOfEachOperation) {
  auto sim = start_sim();
  ASSERT_TRUE(sim);
  // The address is copied before the simulator is destroyed. It stays well formed but has no
  // server behind it, which makes the requests fail at the connection.
  std::string base_url = sim->base_url();
  sim.reset();
  auto client = http::Client::create();
  ASSERT_TRUE(client);
  // The handle is built directly because logging in would need a running platform. It starts
  // without an account, and the refused switch below must leave it so.
  DxTradeHandle handle(base_url, "t", std::string(kTrackingId), std::move(*client), CookieJar{},
                       std::nullopt);
  std::vector<std::string_view> symbols = {"AAPL"};
  EXPECT_TRUE(handle.subscribe_quotes(symbols));
  EXPECT_TRUE(handle.request_order_history(0, 1));
  auto switched = handle.switch_account("P1");
  ASSERT_FALSE(switched);
  EXPECT_EQ(switched.error().kind(), ErrorKind::HttpError);
  EXPECT_EQ(handle.account_id(), std::nullopt);
  auto order = handle.place_order(OrderRequest{"AAPL", Side::Buy, 1, OrderType::Market, std::nullopt,
                                               TimeInForce::Day, std::nullopt, std::nullopt});
  ASSERT_FALSE(order);
  EXPECT_EQ(order.error().kind(), ErrorKind::HttpError);
  // Positions and orders come back as empty lists and not as errors, so an empty answer does not
  // prove that the platform holds none.
  EXPECT_TRUE(handle.get_positions() && handle.get_positions()->empty());
  EXPECT_TRUE(handle.get_orders() && handle.get_orders()->empty());
}

// The handle gives up after 1 second while the simulator holds its answer for 30. The limit of 10
// seconds leaves room for a slow machine and is still far below the delay, so returning in time
// can only mean that the bound took effect.
TEST_F(RestTest, HungRequestReturnsWithinItsBound) {
  auto quick = logged_in_handle(sim_->base_url(), "P1001", 1s);
  ASSERT_TRUE(quick);
  sim_->delay_path("/api/orders/cancel", 30s);
  auto started = std::chrono::steady_clock::now();
  auto cancelled = quick->cancel_order("P1001", "1");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind(), ErrorKind::HttpError);
  EXPECT_NE(cancelled.error().message().find("timed out"), std::string::npos) << cancelled.error().message();
  // The faults are cleared before the fixture is torn down, so the long delay is not still set
  // when the simulator goes.
  sim_->clear_faults();
}

}  // namespace
}  // namespace talvex::dxtrade
