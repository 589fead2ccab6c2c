// The mapping from TWS answers to the broker-neutral records.

#include "ibkr_types.h"

#include <gtest/gtest.h>

namespace talvex::ibkr {
namespace {

// Feeds hand-built TWS values to the conversion functions and compares the results, with no
// connection or simulator. Tables of name pairs cover the string mappings; the order, metrics and
// instrument tests compare whole records, so a field filled by mistake fails like one left out.
// Several tests change one message step by step and convert it again, so later checks depend on
// values set earlier.
TEST(IbkrTypesTest, NameTables) {
  // Matching is case-sensitive, and a status without a mapping of its own is uppercased, not
  // dropped: "submitted" gives SUBMITTED, where "Submitted" gives WORKING.
  const std::pair<const char*, const char*> statuses[] = {
      {"ApiPending", "PENDING"},     {"PendingSubmit", "PENDING"}, {"PreSubmitted", "PENDING"},
      {"Submitted", "WORKING"},      {"Filled", "FILLED"},         {"Cancelled", "CANCELLED"},
      {"ApiCancelled", "CANCELLED"}, {"Inactive", "REJECTED"},     {"PendingCancel", "PENDINGCANCEL"},
      {"submitted", "SUBMITTED"},
  };
  for (auto [tws, name] : statuses) EXPECT_EQ(normalize_order_status(tws), name) << tws;

  const std::pair<const char*, const char*> types[] = {
      {"MKT", "MARKET"}, {"LMT", "LIMIT"}, {"STP", "STOP"}, {"STP LMT", "STOP_LIMIT"}, {"TRAIL", "TRAIL"}};
  for (auto [tws, name] : types) EXPECT_EQ(order_type_name(tws), name) << tws;

  // Short sales fold into SELL, so the neutral side alone can't tell them from an ordinary sale.
  const std::pair<const char*, const char*> sides[] = {
      {"BUY", "BUY"}, {"SELL", "SELL"}, {"SSHORT", "SELL"}, {"SLONG", "SELL"}};
  for (auto [tws, name] : sides) EXPECT_EQ(side_name(tws), name) << tws;

  // GTC, IOC and GTD keep their names; the other values listed here read DAY, so even a FOK order
  // appears as DAY.
  const std::pair<const char*, const char*> tifs[] = {{"GTC", "GTC"}, {"IOC", "IOC"}, {"GTD", "GTD"},
                                                      {"DAY", "DAY"}, {"OPG", "DAY"}, {"FOK", "DAY"},
                                                      {"DTC", "DAY"}, {"AUC", "DAY"}};
  for (auto [tws, name] : tifs) EXPECT_EQ(time_in_force_name(tws), name) << tws;

  // IOPT has no neutral name, so its raw code is kept inside Other(...), quotes included.
  const std::pair<const char*, const char*> security_types[] = {
      {"STK", "Stock"},         {"OPT", "Option"},      {"FUT", "Future"},          {"IND", "Index"},
      {"FOP", "FuturesOption"}, {"CASH", "ForexPair"},  {"BAG", "Spread"},          {"WAR", "Warrant"},
      {"BOND", "Bond"},         {"CMDTY", "Commodity"}, {"NEWS", "News"},           {"FUND", "MutualFund"},
      {"CRYPTO", "Crypto"},     {"CFD", "CFD"},         {"IOPT", "Other(\"IOPT\")"}};
  for (auto [tws, name] : security_types) EXPECT_EQ(security_type_name(tws), name) << tws;
}

TEST(IbkrTypesTest, AccountsArePaperExactlyWhenTheCodeStartsWithDU) {
  auto paper = account_from_ibkr("DU123");
  EXPECT_EQ(paper.id, "DU123");
  EXPECT_EQ(paper.account_code, "DU123");
  EXPECT_EQ(paper.currency, "USD");
  EXPECT_EQ(paper.paper_money, true);
  EXPECT_FALSE(paper.cash_type || paper.trade_asset_types);
  EXPECT_EQ(account_from_ibkr("U123").paper_money, false);
  // The prefix test respects case, so a lower-case du does not count as paper.
  EXPECT_EQ(account_from_ibkr("du123").paper_money, false);
}

// Leaves the permanent id unset, so the order id must serve as the key. SSHORT, FOK and
// PreSubmitted change on the way to SELL, DAY and PENDING, so a value copied raw would show.
tws::OpenOrder sample_open_order() {
  tws::OpenOrder open_order;
  open_order.order_id = 42;
  open_order.contract.symbol = "AAPL";
  open_order.action = "SSHORT";
  open_order.total_quantity = 100;
  open_order.order_type = "LMT";
  open_order.limit_price = 187.5;
  open_order.tif = "FOK";
  open_order.account = "DU1";
  open_order.status = "PreSubmitted";
  return open_order;
}

TEST(IbkrTypesTest, OrderFromOpenOrderAlone) {
  auto order = order_from_ibkr(sample_open_order(), nullptr);
  Order expected;
  expected.account = "DU1";
  expected.orderId = "42";  // no permanent id yet: the order id is the key
  expected.orderChainId = "42";
  expected.orderCode = "42";
  expected.instrument = "AAPL";
  expected.type = "LIMIT";
  expected.side = "SELL";
  expected.tif = "DAY";
  expected.timeInForce = "DAY";
  expected.status = "PENDING";
  expected.quantity = 100;
  expected.limitPrice = 187.5;
  EXPECT_EQ(order, expected);

  // With its permanent id, that is the key; the order id stays visible.
  auto open_order = sample_open_order();
  // Too large for 32 bits, so a conversion through a narrower integer would change the key.
  open_order.perm_id = 123456789012;
  order = order_from_ibkr(open_order, nullptr);
  EXPECT_EQ(order.orderId, "123456789012");
  EXPECT_EQ(order.orderChainId, "123456789012");
  EXPECT_EQ(order.orderCode, "42");
}

TEST(IbkrTypesTest, OrderStatusSuppliesStatusAndAmounts) {
  tws::OrderStatus status;
  status.order_id = 42;
  // The open order still says PreSubmitted; FILLED below shows that the status message wins.
  status.status = "Filled";
  status.filled = 100;
  status.remaining = 0;
  status.average_fill_price = 187.4;
  auto order = order_from_ibkr(sample_open_order(), &status);
  EXPECT_EQ(order.status, "FILLED");
  EXPECT_EQ(order.filledQuantity, 100);
  EXPECT_EQ(order.remainingQuantity, 0);
  EXPECT_EQ(order.averagePrice, 187.4);

  // An average fill price of zero means "no fill yet".
  status.status = "Submitted";
  status.average_fill_price = 0;
  order = order_from_ibkr(sample_open_order(), &status);
  EXPECT_EQ(order.status, "WORKING");
  EXPECT_EQ(order.averagePrice, std::nullopt);
  // Only the price is dropped: the reused status still has 100 filled, and that amount passes
  // through.
  EXPECT_EQ(order.filledQuantity, 100);
}

TEST(IbkrTypesTest, SummaryTagsAndMetrics) {
  auto tags = std::string(account_summary_tags());
  EXPECT_EQ(tags.rfind("AccountType,NetLiquidation,TotalCashValue,", 0), 0u);
  EXPECT_TRUE(tags.ends_with(",DayTradesRemaining,Leverage,$LEDGER:ALL"));
  // 29 commas separate 30 tags, $LEDGER:ALL being the last; adding or removing a tag must change
  // this number.
  EXPECT_EQ(std::count(tags.begin(), tags.end(), ','), 29);

  EXPECT_EQ(metrics_from_summary({}), std::nullopt);
  // Distinct numbers expose swapped fields. Cushion has no field of its own and must leave no
  // trace in the result.
  auto metrics = metrics_from_summary({{"AvailableFunds", 1},
                                       {"UnrealizedPnL", 2},
                                       {"EquityWithLoanValue", 3},
                                       {"InitMarginReq", 4},
                                       {"MaintMarginReq", 5},
                                       {"NetLiquidation", 6},
                                       {"TotalCashValue", 7},
                                       {"BuyingPower", 8},
                                       {"RealizedPnL", 9},
                                       {"Cushion", 0.5}});
  // Members are filled by position, so this list depends on their declaration order: realized P&L,
  // 9, is the tenth member, after one left unset.
  AccountMetrics expected{1, 2, 3, 4, 5, 6, 7, 8, std::nullopt, 9, std::nullopt, std::nullopt};
  EXPECT_EQ(metrics, expected);
  // Only collected tags are present.
  auto sparse = metrics_from_summary({{"Cushion", 0.5}});
  // Cushion alone gives a record with nothing set, while an empty summary gives no record at all.
  ASSERT_TRUE(sparse.has_value());
  EXPECT_EQ(*sparse, AccountMetrics{});
}

TEST(IbkrTypesTest, SuggestionsAndInstruments) {
  tws::ContractDescription description;
  description.contract.con_id = 265598;
  description.contract.symbol = "AAPL";
  description.contract.sec_type = "STK";
  auto suggestion = suggestion_from_ibkr(description);
  EXPECT_EQ(suggestion, (SymbolSuggest{"265598", "AAPL", std::nullopt, "Stock"}));
  description.description = "APPLE INC";
  EXPECT_EQ(suggestion_from_ibkr(description).description, "APPLE INC");
  description.contract.primary_exchange = "NASDAQ";
  EXPECT_EQ(suggestion_from_ibkr(description).exchange, "NASDAQ");

  tws::ContractDetails details;
  // The USD currency and Stock type expected below come from stock_contract, since the test sets
  // neither.
  details.contract = tws::stock_contract("AAPL");
  details.contract.con_id = 265598;
  details.long_name = "APPLE INC";
  details.min_tick = 0.01;
  details.trading_hours = "20240102:0930-20240102:1600;20240103:CLOSED";
  auto instrument = instrument_from_ibkr(details);
  Instrument expected;
  expected.id = "265598";
  expected.symbol = "AAPL";
  expected.description = "APPLE INC";
  expected.type = "Stock";
  expected.currency = "USD";
  expected.priceIncrement = 0.01;
  expected.tradingHours = "20240102:0930-20240102:1600; 20240103:CLOSED";
  EXPECT_EQ(instrument, expected);

  // A zero tick and cleared hours become nullopt, not a price step of 0 or a blank text.
  details.min_tick = 0;
  details.contract.multiplier = "100";
  details.trading_hours.clear();
  instrument = instrument_from_ibkr(details);
  EXPECT_EQ(instrument.priceIncrement, std::nullopt);
  EXPECT_EQ(instrument.multiplier, 100);
  EXPECT_EQ(instrument.tradingHours, std::nullopt);
  // Text that is not a number leaves the multiplier unset.
  details.contract.multiplier = "n/a";
  EXPECT_EQ(instrument_from_ibkr(details).multiplier, std::nullopt);
}

}  // namespace
}  // namespace talvex::ibkr
