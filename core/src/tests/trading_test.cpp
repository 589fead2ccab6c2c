// The trading vocabulary: every value reads back from its own text, both
// spellings of a cancelled status, and the typed fields and views of an
// order record, which keep the broker's spelling.

#include <gtest/gtest.h>

#include "talvex/account_guard.h"
#include "talvex/trading.h"

namespace talvex {
namespace {

// Writes each value as text and parses it back, so a spelling changed in only one direction fails
// here.
TEST(Trading, EveryValueReadsBackFromItsText) {
  for (Side side : {Side::Buy, Side::Sell}) EXPECT_EQ(parse_side(side_text(side)), side);
  for (OrderType type : {OrderType::Market, OrderType::Limit, OrderType::Stop, OrderType::StopLimit}) {
    EXPECT_EQ(parse_order_type(order_type_text(type)), type);
  }
  for (TimeInForce tif : {TimeInForce::Day, TimeInForce::Gtc, TimeInForce::Ioc}) {
    EXPECT_EQ(parse_tif(tif_text(tif)), tif);
  }
  for (PositionEffect effect : {PositionEffect::Opening, PositionEffect::Closing}) {
    EXPECT_EQ(parse_position_effect(position_effect_text(effect)), effect);
  }
  // Parsing is exact: lower case and abbreviations give no value rather than a near match.
  EXPECT_EQ(parse_side("buy"), std::nullopt);
  EXPECT_EQ(parse_order_type("LMT"), std::nullopt);
}

// Unrecognised text becomes Other, which is not final, so lower-case "cancelled" and the empty
// text leave an order open.
TEST(Trading, StatusesAndWhichAreFinal) {
  const std::vector<std::pair<std::string_view, bool>> cases = {
      {"PENDING", false},  {"WORKING", false},   {"FILLED", true},   {"COMPLETED", true},
      {"CANCELLED", true}, {"CANCELED", true},   {"REJECTED", true}, {"EXPIRED", true},
      {"PARTIAL", false},  {"cancelled", false}, {"", false},
  };
  for (const auto& [text, final] : cases) EXPECT_EQ(is_final(parse_order_status(text)), final) << text;
  EXPECT_EQ(parse_order_status("CANCELED"), OrderStatus::Cancelled);
  // Both spellings parse to one value, but writing it gives the double-L form. Text that must
  // match the broker's has to come from the record, not from the enum.
  EXPECT_EQ(order_status_text(OrderStatus::Cancelled), "CANCELLED");
  EXPECT_EQ(parse_order_status("SOMETHING_NEW"), OrderStatus::Other);
}

TEST(Trading, TypedViewsOfAnOrder) {
  Order order;
  EXPECT_EQ(order.status.typed(), std::nullopt);
  // An order without a status counts as not final, the same as one with an unknown status.
  EXPECT_FALSE(is_final(order));
  EXPECT_EQ(order_key(order), std::nullopt);
  order.orderId = "7";
  order.status = "FILLED";
  order.side = "SELL";
  order.issueTime = "2024-05-01T10:00:00Z";
  OrderLeg leg;
  leg.positionEffect = "CLOSING";
  order.legs = std::vector<OrderLeg>{leg};
  EXPECT_TRUE(is_final(order));
  EXPECT_EQ(order.side.typed(), Side::Sell);
  EXPECT_EQ(order_position_effect(order), PositionEffect::Closing);
  EXPECT_EQ(order_key(order), "7");
  EXPECT_EQ(order_time_key(order), "2024-05-01T10:00:00Z");
  // Adding a chain id and a transaction time changes both keys, although the order id and issue
  // time are still there: the new fields take precedence.
  order.orderChainId = "C7";
  order.transactionTime = "2024-05-01T10:00:05Z";
  EXPECT_EQ(order_key(order), "C7");
  EXPECT_EQ(order_time_key(order), "2024-05-01T10:00:05Z");
}

TEST(Trading, AnOrdersWordsKeepTheBrokersSpellingBesideTheirTypedValue) {
  Order order;
  order.status = "CANCELED";
  order.type = "STOP_LIMIT";
  order.tif = "OPG";  // a word the terminal does not know
  order.side = "BUY";
  EXPECT_EQ(order.status, "CANCELED");
  EXPECT_EQ(order.status.typed(), OrderStatus::Cancelled);
  EXPECT_EQ(order.type.typed(), OrderType::StopLimit);
  EXPECT_EQ(order.tif, "OPG");
  EXPECT_EQ(order.tif.typed(), std::nullopt);
  EXPECT_EQ(order.side.typed(), Side::Buy);
  order.status = "HALTED";
  // An unknown status has the typed value Other, unlike an unknown tif, which has none; for a
  // status, no typed value means that the field is absent.
  EXPECT_EQ(order.status.typed(), OrderStatus::Other);
  order.status.reset();
  EXPECT_EQ(order.status.typed(), std::nullopt);
  // A text pooled first for another field means the same in every field.
  Order other;
  other.instrument = "SELL";
  other.side = "SELL";
  EXPECT_EQ(other.side.typed(), Side::Sell);
}

// The guard lets an account through only when its paper flag is present and true, unless the
// second argument is true.
TEST(LiveAccountGuard, OnlyAPresentPaperFlagPasses) {
  Account paper;
  paper.id = "P1";
  paper.paper_money = true;
  Account live = paper;
  live.id = "L1";
  live.paper_money = false;
  // A missing flag is refused just like false, but the error carries nullopt instead of false, so
  // the two cases can be told apart.
  Account unsaid = paper;
  unsaid.id = "U1";
  unsaid.paper_money.reset();
  EXPECT_TRUE(check_live_account_guard(paper, false));
  EXPECT_EQ(check_live_account_guard(live, false).error(), Error::live_account_guard("L1", false));
  EXPECT_EQ(check_live_account_guard(unsaid, false).error(), Error::live_account_guard("U1", std::nullopt));
  // With no account at all there is no id to report, so the error names it "unknown".
  EXPECT_EQ(check_live_account_guard(std::nullopt, false).error(),
            Error::live_account_guard("unknown", std::nullopt));
  // With the second argument true, a live account and even a missing one pass.
  for (const auto& account : {std::optional<Account>(live), std::optional<Account>()}) {
    EXPECT_TRUE(check_live_account_guard(account, true));
  }
}

// The first argument is the wanted account and the second the one the platform is on; both appear
// in the message, with "unknown" when the platform names none.
TEST(LiveAccountGuard, TheSelectedAccountMustBeTheWantedOne) {
  EXPECT_TRUE(check_account_selected("P1", "P1"));
  auto other = check_account_selected("L1", "P1");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message(), "Account L1 could not be selected (the platform is on P1)");
  EXPECT_EQ(other.error().display(), "Account L1 could not be selected (the platform is on P1)");
  EXPECT_EQ(check_account_selected("L1", std::nullopt).error().message(),
            "Account L1 could not be selected (the platform is on unknown)");
}

}  // namespace
}  // namespace talvex
