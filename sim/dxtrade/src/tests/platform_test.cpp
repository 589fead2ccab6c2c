// The trading logic of the simulated platform, without the network.
#include <gtest/gtest.h>

#include <regex>

#include "atmosphere.h"
#include "platform.h"

namespace talvex::sim {
namespace {

using nlohmann::json;

// A fixed time in milliseconds. The platform is handed the time with each call, so results such as
// lastFillTime can be compared exactly.
constexpr int64_t kNow = 1'700'000'000'000;

// Account A is the current one at the start. Without seed_history the order lists begin empty, so
// tests can address orders by index.
DxSimOptions two_accounts(bool seed_history = false) {
  DxSimOptions options;
  options.accounts = {{.id = "A", .code = "PAPER-A", .paper = true, .cash = 10'000},
                      {.id = "B", .code = "LIVE-B", .paper = false, .cash = 5'000}};
  options.instruments = {{.id = 7, .symbol = "AAPL", .description = "Apple Inc.", .price = 100},
                         {.id = 8, .symbol = "MSFT", .description = "Microsoft Corporation", .price = 400}};
  options.seed_history = seed_history;
  return options;
}

// Builds a valid order for AAPL. A sell carries a negative quantity, so "SELL" with 5 becomes -5.
std::string order_body(std::string_view side, double quantity, std::string_view type,
                       std::optional<double> limit = std::nullopt, std::string_view tif = "DAY",
                       std::string_view account = "A") {
  json body = {{"accountId", account},
               {"directExchange", false},
               {"legs", {{{"positionEffect", "OPENING"}, {"ratioQuantity", 1}, {"symbol", "AAPL"}}}},
               {"orderSide", side},
               {"orderType", type},
               {"quantity", side == "SELL" ? -quantity : quantity},
               {"requestId", "gwt-uid-1234-0"},
               {"timeInForce", tif}};
  // Without a limit the field is left out, which is how the refusal test gets a LIMIT order with
  // no price.
  if (limit) body["limitPrice"] = *limit;
  return body.dump();
}

std::vector<std::string> types_of(const std::vector<PushMessage>& messages) {
  std::vector<std::string> types;
  for (const PushMessage& message : messages) types.push_back(message.type);
  return types;
}

// Orders are listed in the order they were placed, so the newest is last. The account must have at
// least one order, as back() on an empty list is undefined.
json last_order(const Platform& platform, const std::string& account = "A") {
  return platform.orders_json(account).back();
}

class PlatformTest : public ::testing::Test {
 protected:
  // Starts from a bid of 99.90 and an ask of 100.10, a mid of 100.00. Buys fill at the ask and
  // sells at the bid.
  PlatformTest() : platform(two_accounts(), kNow) { platform.set_price("AAPL", 99.90, 100.10, kNow); }
  Platform platform;
};

// ORDERS is pushed twice, first with the order working and then with it filled, so a client sees
// both states even though the fill is immediate.
TEST_F(PlatformTest, MarketOrderFillsAtOnceAndPushesTheChange) {
  PlatformReply reply = platform.place_order(order_body("BUY", 10, "MARKET"), kNow + 1);
  ASSERT_EQ(reply.status, 200u) << reply.body;
  EXPECT_EQ(types_of(reply.pushes),
            (std::vector<std::string>{"ORDERS", "ORDERS", "POSITIONS", "ACCOUNT_METRICS"}));
  EXPECT_EQ(reply.pushes[0].body.back()["status"], "WORKING");

  json order = last_order(platform);
  EXPECT_EQ(order["status"], "COMPLETED");
  EXPECT_EQ(order["finalStatus"], true);
  EXPECT_EQ(order["averagePrice"], 100.10);
  EXPECT_EQ(order["quantity"], 10.0);
  EXPECT_EQ(order["orderId"], json::parse(reply.body)["orderId"]);
  // The instruments are an object keyed by symbol, not an array.
  EXPECT_EQ(order["instruments"].begin().key(), "AAPL");
  EXPECT_FALSE(order.contains("side")) << "the client derives the side from the signed quantity";

  json positions = platform.positions_json("A");
  ASSERT_EQ(positions.size(), 1u);
  EXPECT_EQ(positions[0]["quantity"], 10.0);
  EXPECT_EQ(positions[0]["positionKey"]["instrumentId"], 7);
  // Starting from 10,000, buying at 100.10 and marking at 100.00 costs 0.10 on each of 10 shares,
  // hence 1.00 less.
  EXPECT_EQ(platform.metrics_json("A")["equity"], 9'999.0) << "cash 8999 and 10 marked at the mid";
}

TEST_F(PlatformTest, LimitOrderRestsUntilTheMarketCrossesIt) {
  ASSERT_EQ(platform.place_order(order_body("SELL", 5, "LIMIT", 100.50), kNow).status, 200u);
  EXPECT_EQ(last_order(platform)["status"], "WORKING");
  EXPECT_EQ(last_order(platform)["quantity"], -5.0);

  EXPECT_TRUE(platform.set_price("AAPL", 100.40, 100.60, kNow + 1).empty()) << "bid below the limit";
  // The bid of 100.70 is above the limit of 100.50, and the sell gets the better price. There is
  // one ORDERS push, since the working state was already pushed when the order was placed.
  std::vector<PushMessage> pushes = platform.set_price("AAPL", 100.70, 100.90, kNow + 2);
  EXPECT_EQ(types_of(pushes), (std::vector<std::string>{"ORDERS", "POSITIONS", "ACCOUNT_METRICS"}));
  json order = last_order(platform);
  EXPECT_EQ(order["status"], "COMPLETED");
  EXPECT_EQ(order["averagePrice"], 100.70);
  EXPECT_EQ(order["lastFillTime"], kNow + 2);
  EXPECT_EQ(platform.positions_json("A")[0]["quantity"], -5.0);
}

// The order is accepted with 200 and then ends as CANCELED, because the ask of 100.10 is above its
// limit of 99. It is not treated as an invalid order.
TEST_F(PlatformTest, ImmediateOrCancelThatDoesNotCrossIsCancelled) {
  ASSERT_EQ(platform.place_order(order_body("BUY", 1, "LIMIT", 99.0, "IOC"), kNow).status, 200u);
  EXPECT_EQ(last_order(platform)["status"], "CANCELED");
  EXPECT_TRUE(platform.positions_json("A").empty());
}

// Most cases take a valid body and spoil one thing, so the error code can be traced to that one
// change.
TEST_F(PlatformTest, InvalidOrdersAreRefusedWithTheReason) {
  json unknown_instrument = json::parse(order_body("BUY", 1, "MARKET"));
  unknown_instrument["legs"][0]["symbol"] = "ZZZZ";
  json wrong_instrument_id = json::parse(order_body("BUY", 1, "MARKET"));
  // Id 8 belongs to MSFT while the leg names AAPL; the two must agree.
  wrong_instrument_id["legs"][0]["instrumentId"] = 8;
  json unsigned_sell = json::parse(order_body("SELL", 1, "MARKET"));
  // The sign has to match the side, and a sell with a positive quantity does not.
  unsigned_sell["quantity"] = 1;
  json no_request_id = json::parse(order_body("BUY", 1, "MARKET"));
  no_request_id.erase("requestId");
  const struct {
    std::string body;
    std::string code;
  } cases[] = {
      {"not json", "INVALID_ORDER"},
      {unsigned_sell.dump(), "INVALID_ORDER"},
      {order_body("BUY", 0, "MARKET"), "INVALID_ORDER"},
      {order_body("BUY", 1, "LIMIT"), "INVALID_ORDER"},
      {order_body("BUY", 1, "STOP"), "INVALID_ORDER"},
      {order_body("BUY", 1, "MARKET", std::nullopt, "WEEK"), "INVALID_ORDER"},
      {no_request_id.dump(), "INVALID_ORDER"},
      {order_body("BUY", 1, "MARKET", std::nullopt, "DAY", ""), "INVALID_ACCOUNT"},
      {unknown_instrument.dump(), "INVALID_INSTRUMENT"},
      {wrong_instrument_id.dump(), "INVALID_INSTRUMENT"},
  };
  size_t orders_before = platform.orders_json("A").size();
  for (const auto& c : cases) {
    PlatformReply reply = platform.place_order(c.body, kNow);
    EXPECT_EQ(reply.status, 400u) << c.body;
    EXPECT_EQ(json::parse(reply.body)["errorCode"], c.code) << c.body;
    EXPECT_TRUE(reply.pushes.empty());
  }
  // A refused order leaves no trace in the list, not even as a rejected entry.
  EXPECT_EQ(platform.orders_json("A").size(), orders_before);
}

TEST_F(PlatformTest, CancelEndsAWorkingOrderOnly) {
  // The limit of 90 is well below the ask, so the order is still working when it is cancelled.
  ASSERT_EQ(platform.place_order(order_body("BUY", 1, "LIMIT", 90.0), kNow).status, 200u);
  std::string id = last_order(platform)["orderChainId"].dump();

  // Tried while the order is still working, so the 404 comes from the wrong account and not from
  // the order's state.
  EXPECT_EQ(platform.cancel_order("B", id, kNow).status, 404u) << "the order belongs to account A";
  PlatformReply cancelled = platform.cancel_order("A", id, kNow + 5);
  EXPECT_EQ(cancelled.status, 200u);
  // No fill took place, so neither positions nor metrics are pushed.
  EXPECT_EQ(types_of(cancelled.pushes), std::vector<std::string>{"ORDERS"});
  EXPECT_EQ(last_order(platform)["status"], "CANCELED");
  EXPECT_EQ(last_order(platform)["version"], 2);
  // A known order that has already ended gives 400; an id that matches no order gives 404.
  EXPECT_EQ(platform.cancel_order("A", id, kNow).status, 400u);
  EXPECT_EQ(platform.cancel_order("A", "abc", kNow).status, 404u);
}

// An entry's body with a stop-loss and a take-profit as the browser client
// attaches them.
std::string protected_body(std::string_view type, std::optional<double> limit, double stop, double target,
                           double closing_quantity = -10) {
  // The entry buys 10, so the default closing quantity is -10, the opposite sign. Passing +10
  // produces the body that the platform refuses.
  json body = json::parse(order_body("BUY", 10, type, limit));
  auto protection = [&](std::string_view order_type, double price) {
    return json{{"fixedOffset", nullptr},
                {"fixedPrice", price},
                {"orderType", order_type},
                {"priceFixed", true},
                {"quantityForProtection", closing_quantity},
                {"removed", false}};
  };
  body["stopLoss"] = protection("STOP", stop);
  body["takeProfit"] = protection("LIMIT", target);
  return body.dump();
}

// The link as the other order should show it: linkedOrder is the id as a string, although orderId
// itself is a number.
json link(std::string_view type, const json& order) {
  return {{"linkType", type},
          {"linkedOrder", std::to_string(order["orderId"].get<int64_t>())},
          {"linkedClientOrderId", order["clientOrderId"]}};
}

TEST_F(PlatformTest, ProtectedEntryWorksItsOrdersOnceFilledAndOneCancelsTheOther) {
  PlatformReply reply = platform.place_order(protected_body("MARKET", std::nullopt, 95, 105), kNow + 1);
  ASSERT_EQ(reply.status, 200u) << reply.body;
  json orders = platform.orders_json("A");
  ASSERT_EQ(orders.size(), 3u);
  // These refer to elements of `orders` and are valid only until it is assigned again further
  // down, which is why the later checks use indices. The entry comes first, then the stop, then
  // the target.
  const json &entry = orders[0], &stop = orders[1], &target = orders[2];
  EXPECT_EQ(entry["status"], "COMPLETED");
  EXPECT_EQ(entry["links"], json::array({link("CHILD", stop), link("CHILD", target)}));
  for (const json* child : {&stop, &target}) {
    EXPECT_EQ((*child)["status"], "WORKING");
    EXPECT_EQ((*child)["quantity"], -10.0);
    // Links go both ways: the entry names its two children and each child names the entry.
    EXPECT_EQ((*child)["links"], json::array({link("PARENT", entry)}));
  }
  EXPECT_EQ(stop["type"], "STOP");
  EXPECT_EQ(stop["stopPrice"], 95.0);
  EXPECT_EQ(target["limitPrice"], 105.0);
  // The position repeats the prices of the working protection orders, so a client can read them
  // without following the links.
  json position = platform.positions_json("A")[0];
  EXPECT_EQ(position["stopLoss"]["fixedPrice"], 95.0);
  EXPECT_EQ(position["takeProfit"]["fixedPrice"], 105.0);
  EXPECT_EQ(position["takeProfit"]["quantityForProtection"], -10.0);

  platform.set_price("AAPL", 96.00, 96.20, kNow + 2);  // above the stop
  EXPECT_EQ(platform.orders_json("A")[1]["status"], "WORKING");
  // The bid of 94.90 is at or below the stop of 95, so the stop becomes a sell at the bid: it
  // fills at 94.90, not at 95. That cancels the target and takes the position to zero, where it
  // disappears.
  platform.set_price("AAPL", 94.90, 95.10, kNow + 3);
  orders = platform.orders_json("A");
  EXPECT_EQ(orders[1]["status"], "COMPLETED");
  EXPECT_EQ(orders[1]["averagePrice"], 94.90);
  EXPECT_EQ(orders[2]["status"], "CANCELED");
  EXPECT_TRUE(platform.positions_json("A").empty());
}

TEST_F(PlatformTest, ProtectionWaitsForItsEntryAndGoesWithItsCancel) {
  ASSERT_EQ(platform.place_order(protected_body("LIMIT", 90.0, 85, 110), kNow + 1).status, 200u);
  json orders = platform.orders_json("A");
  ASSERT_EQ(orders.size(), 3u);
  // Until the entry fills, its protection is PENDING and cannot trade.
  EXPECT_EQ(orders[1]["status"], "PENDING");
  // The ask of 85.10 is below the entry limit of 90, and the bid of 84.90 is below the stop of 85,
  // so one price change both opens and closes the position.
  platform.set_price("AAPL", 84.90, 85.10, kNow + 2);  // crosses the entry, which then fills
  orders = platform.orders_json("A");
  EXPECT_EQ(orders[0]["status"], "COMPLETED");
  EXPECT_EQ(orders[1]["status"], "COMPLETED");  // its stop is reached in the same move
  EXPECT_EQ(orders[2]["status"], "CANCELED");

  ASSERT_EQ(platform.place_order(protected_body("LIMIT", 50.0, 45, 60), kNow + 3).status, 200u);
  // The three earlier orders stay in the list after they end, so the new entry is at index 3 and
  // its protection at 4 and 5.
  std::string entry_id = std::to_string(platform.orders_json("A")[3]["orderId"].get<int64_t>());
  ASSERT_EQ(platform.cancel_order("A", entry_id, kNow + 4).status, 200u);
  orders = platform.orders_json("A");
  for (std::size_t i = 3; i < 6; ++i) EXPECT_EQ(orders[i]["status"], "CANCELED") << i;

  // The quantity to protect must close the entry.
  PlatformReply refused = platform.place_order(protected_body("MARKET", std::nullopt, 95, 105, 10), kNow + 5);
  EXPECT_EQ(refused.status, 400u);
  EXPECT_NE(refused.body.find("stopLoss: quantityForProtection must close the entry"), std::string::npos)
      << refused.body;
}

TEST_F(PlatformTest, FillsNetIntoOnePositionAndRealizeProfitAndLoss) {
  platform.set_price("AAPL", 99.99, 100.00, kNow);
  platform.place_order(order_body("BUY", 10, "MARKET"), kNow);
  platform.set_price("AAPL", 101.50, 101.51, kNow);
  platform.place_order(order_body("SELL", 4, "MARKET"), kNow);
  // Bought at 100.00 and sold at 101.50, 4 shares realize 4 × 1.50 = 6.00, and 6 shares remain.
  EXPECT_EQ(platform.metrics_json("A")["dayClosedPl"], 6.0);
  EXPECT_EQ(platform.positions_json("A")[0]["quantity"], 6.0);

  platform.set_price("AAPL", 99.00, 99.01, kNow);
  // Selling 10 against a long of 6 closes those 6 at 99.00 for 6 × -1.00 = -6.00, which brings the
  // day's total to zero. The other 4 become a short opened at 99.00.
  platform.place_order(order_body("SELL", 10, "MARKET"), kNow);
  json position = platform.positions_json("A")[0];
  EXPECT_EQ(platform.metrics_json("A")["dayClosedPl"], 0.0);
  EXPECT_EQ(position["quantity"], -4.0) << "the rest of the sell opens a short";
  EXPECT_EQ(position["openCost"], 99.0);
}

TEST_F(PlatformTest, ClosePositionSendsAClosingMarketOrder) {
  platform.place_order(order_body("BUY", 3, "MARKET"), kNow);
  // The code is made by the platform, so it is read from the position rather than assumed.
  std::string code = platform.positions_json("A")[0]["positionKey"]["positionCode"];
  auto close_body = [](json key) {
    return json{{"positionKey", key}, {"requestId", "gwt-uid-1000-x"}}.dump();
  };

  // An unknown position code is 404, while a known code with another symbol, or a body without a
  // key, is 400. These come first because they need the position still open.
  EXPECT_EQ(platform.close_position(close_body({{"positionCode", "nope"}, {"symbol", "AAPL"}}), kNow).status,
            404u);
  EXPECT_EQ(platform.close_position(close_body({{"positionCode", code}, {"symbol", "MSFT"}}), kNow).status,
            400u);
  EXPECT_EQ(platform.close_position("{}", kNow).status, 400u);

  // Without accountId the session's current account is meant.
  PlatformReply reply =
      platform.close_position(close_body({{"positionCode", code}, {"symbol", "AAPL"}}), kNow);
  ASSERT_EQ(reply.status, 200u) << reply.body;
  // One ORDERS push here, where a market order through place_order brings two.
  EXPECT_EQ(types_of(reply.pushes), (std::vector<std::string>{"ORDERS", "POSITIONS", "ACCOUNT_METRICS"}));
  EXPECT_TRUE(platform.positions_json("A").empty());
  json order = last_order(platform);
  EXPECT_EQ(order["quantity"], -3.0);
  EXPECT_EQ(order["legs"][0]["positionEffect"], "CLOSING");
  EXPECT_EQ(order["averagePrice"], 99.90);
}

TEST_F(PlatformTest, AccountSwitchAnnouncesTheSwitchThenTheNewAccountsData) {
  // A failed switch must leave the current account as it was.
  EXPECT_EQ(platform.switch_account("nope").status, 404u);
  EXPECT_EQ(platform.current_account(), "A");

  PlatformReply reply = platform.switch_account("B");
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(platform.current_account(), "B");
  EXPECT_EQ(types_of(reply.pushes),
            (std::vector<std::string>{"ACCOUNT_SWITCHED", "ACCOUNT_METRICS", "POSITIONS", "ORDERS"}));
  EXPECT_EQ(reply.pushes[0].body, (json{{"accountId", "B"}}));
  // The announcement, too, carries the new account's id, not that of the account being left.
  for (const PushMessage& message : reply.pushes) EXPECT_EQ(message.account_id, "B") << message.type;

  json accounts = platform.accounts_message().body;
  EXPECT_EQ(accounts["currentAccount"]["id"], "B");
  EXPECT_EQ(accounts["currentAccount"]["paperMoney"], false);
  EXPECT_EQ(accounts["availableAccounts"].size(), 2u);
}

// Builds its own platform because the fixture's has no seeded history.
TEST(PlatformHistoryTest, EarlierOrdersAppearOnlyForARequestedRange) {
  Platform platform(two_accounts(true), kNow);
  json before = platform.orders_json("A");
  ASSERT_EQ(before.size(), 1u) << "only the working order is shown at first";
  EXPECT_EQ(before[0]["status"], "WORKING");

  // A range whose start lies after its end is refused, as is a bound that is not a number.
  EXPECT_EQ(platform.order_history("10", "5").status, 400u);
  EXPECT_EQ(platform.order_history("x", "5").status, 400u);
  // The range starts one millisecond earlier than four hours before kNow.
  PlatformReply reply =
      platform.order_history(std::to_string(kNow - 4 * 3'600'000 - 1), std::to_string(kNow));
  ASSERT_EQ(types_of(reply.pushes), std::vector<std::string>{"ORDERS"});
  std::vector<std::string> statuses;
  for (const json& order : reply.pushes[0].body) statuses.push_back(order["status"]);
  // The fill five hours ago stays out of the range; the positions it built remain.
  EXPECT_EQ(statuses, (std::vector<std::string>{"COMPLETED", "CANCELED", "WORKING"}));
  EXPECT_EQ(platform.positions_json("A").size(), 2u);
}

TEST_F(PlatformTest, MarketDataGoesOnlyToSubscribedSymbols) {
  // Nothing is subscribed yet, so a step of the market produces no messages.
  EXPECT_EQ(types_of(platform.market_step(kNow)), std::vector<std::string>{});
  platform.set_price("AAPL", 99.90, 100.10, kNow);

  // The unknown symbol ZZZZ is passed over without an error, and the known one still gets its
  // first data with the reply.
  PlatformReply reply =
      platform.subscribe_market_data(R"({"symbolsToAdd":["AAPL","ZZZZ"],"symbolsToRemove":[]})");
  EXPECT_EQ(reply.status, 200u);
  ASSERT_EQ(types_of(reply.pushes), (std::vector<std::string>{"QUOTE", "TRADE", "SUMMARY"}));
  json quote = reply.pushes[0].body;
  ASSERT_EQ(quote.size(), 1u);
  EXPECT_EQ(quote[0]["symbol"], "AAPL");
  EXPECT_EQ(quote[0]["bid"], 99.90);
  // The mark price is the mid: (99.90 + 100.10) / 2 = 100.00.
  EXPECT_EQ(quote[0]["markPrice"], 100.0);

  std::vector<PushMessage> step = platform.market_step(kNow + 1);
  // Only a minimum is required, and the first message must be the quote.
  ASSERT_GE(step.size(), 2u);
  EXPECT_EQ(step[0].type, "QUOTE");
  EXPECT_EQ(step[0].body.size(), 1u);

  // Asked again (by a client that connected again): the quote comes again.
  reply = platform.subscribe_market_data(R"({"symbolsToAdd":["AAPL"],"symbolsToRemove":[]})");
  ASSERT_EQ(types_of(reply.pushes), (std::vector<std::string>{"QUOTE", "TRADE", "SUMMARY"}));

  // A list is required; a bare string is refused even though it names a known symbol.
  EXPECT_EQ(platform.subscribe_market_data(R"({"symbolsToAdd":"AAPL"})").status, 400u);
  EXPECT_TRUE(
      platform.subscribe_market_data(R"({"symbolsToAdd":[],"symbolsToRemove":["AAPL"]})").pushes.empty());
  // With the last symbol removed the market step is silent again.
  EXPECT_TRUE(platform.market_step(kNow + 2).empty());
}

TEST_F(PlatformTest, SuggestAndInstrumentInfo) {
  // "micro" is found in the description and not in the symbol MSFT, and case is ignored.
  json hits = json::parse(platform.suggest("micro").body)["suggests"];
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0],
            (json{{"id", 8}, {"name", "MSFT"}, {"description", "Microsoft Corporation"}, {"type", "STOCK"}}));
  EXPECT_EQ(json::parse(platform.suggest("aap").body)["suggests"].size(), 1u);
  // An empty search gives no hits rather than the whole list.
  EXPECT_TRUE(json::parse(platform.suggest("").body)["suggests"].empty());

  json info = json::parse(platform.instrument_info("AAPL").body);
  EXPECT_EQ(info["id"], 7);
  EXPECT_EQ(info["precision"], 2);
  EXPECT_EQ(platform.instrument_info("ZZZZ").status, 404u);
}

TEST(AtmosphereTest, MessagesCarryTheirLengthInUtf16Units) {
  EXPECT_EQ(atmosphere_message("{}"), "2|{}");
  // The length prefix counts UTF-16 units, as a browser's string length does, so the number of
  // UTF-8 bytes would be wrong outside ASCII: here 5 bytes are 4 units, and below 4 bytes are 2.
  EXPECT_EQ(utf16_length("caf\xC3\xA9"), 4u);       // é: two bytes, one unit
  EXPECT_EQ(utf16_length("\xF0\x9F\x93\x88"), 2u);  // an emoji: a surrogate pair

  std::string uuid = random_uuid();
  // The fixed 4 is the version digit of a random UUID, and the fourth group starts with 8, 9, a or
  // b for its variant.
  EXPECT_TRUE(std::regex_match(
      uuid, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << uuid;
  EXPECT_NE(uuid, random_uuid());
  // The closing bar has no length of its own, so a reader has to skip it before looking for the
  // next length.
  EXPECT_EQ(tracking_id_frame(uuid), "36|" + uuid + "|");
}

}  // namespace
}  // namespace talvex::sim
