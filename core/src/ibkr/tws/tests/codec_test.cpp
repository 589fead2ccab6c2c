// Request encodings compared with the field layouts TWS expects, and the
// decoding of each answer the client uses, including damaged input.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tws/decoder.h"
#include "tws/encoder.h"
#include "tws/protocol.h"

namespace talvex::tws {
namespace {

std::string fields(const std::vector<std::string>& values) {
  std::string payload;
  for (const auto& value : values) {
    payload += value;
    payload.push_back('\0');
  }
  return payload;
}

template <class T>
T decode_as(const std::vector<std::string>& values, int server_version) {
  auto payload = fields(values);
  auto decoded = decode_message(payload, server_version);
  EXPECT_TRUE(decoded.has_value()) << (decoded ? "" : decoded.error().message);
  if (!decoded || !*decoded || !std::holds_alternative<T>(**decoded)) {
    ADD_FAILURE() << "not decoded as the expected message";
    return T{};
  }
  return std::get<T>(**decoded);
}

// The stock contract fields as placeOrder and reqContractDetails send them.
const std::vector<std::string> kStockContractFields = {"0", "AAPL",  "STK", "",    "0", "",
                                                       "",  "SMART", "",    "USD", "",  ""};

std::vector<std::string> concat(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(EncoderTest, SimpleRequests) {
  EXPECT_EQ(encode_start_api(2001), fields({"71", "2", "2001", ""}));
  EXPECT_EQ(encode_request_ids(), fields({"8", "1", "1"}));
  EXPECT_EQ(encode_request_managed_accounts(), fields({"17", "1"}));
  EXPECT_EQ(encode_request_all_open_orders(), fields({"16", "1"}));
  EXPECT_EQ(encode_request_positions(), fields({"61", "1"}));
  EXPECT_EQ(encode_cancel_positions(), fields({"64", "1"}));
  EXPECT_EQ(encode_request_account_summary(90000001, "All", "NetLiquidation,$LEDGER:ALL"),
            fields({"62", "1", "90000001", "All", "NetLiquidation,$LEDGER:ALL"}));
  EXPECT_EQ(encode_cancel_account_summary(7), fields({"63", "1", "7"}));
  EXPECT_EQ(encode_request_pnl(9, "DU123", ""), fields({"92", "9", "DU123", ""}));
  EXPECT_EQ(encode_cancel_pnl(9), fields({"93", "9"}));
  EXPECT_EQ(encode_request_matching_symbols(5, "AAP"), fields({"81", "5", "AAP"}));
}

TEST(EncoderTest, ContractDetailsRequestGainsIssuerIdAt176) {
  auto base = concat({{"9", "8", "4"}, kStockContractFields, {"0", "", ""}});
  EXPECT_EQ(encode_request_contract_details(4, stock_contract("AAPL"), 175), fields(base));
  base.push_back("");
  EXPECT_EQ(encode_request_contract_details(4, stock_contract("AAPL"), 176), fields(base));
}

// reqMktData: the contract as placeOrder sends it, no delta-neutral
// contract, no generic ticks, no snapshot; the regulatory snapshot flag
// only from server version 114 on; empty options last.
TEST(EncoderTest, MarketDataRequestsAtBothEndsOfTheOfferedRange) {
  auto low = concat({{"1", "11", "90000007"}, kStockContractFields, {"0", "", "0", ""}});
  EXPECT_EQ(encode_request_market_data(90000007, stock_contract("AAPL"), kMinClientVersion), fields(low));
  auto high = concat({{"1", "11", "90000007"}, kStockContractFields, {"0", "", "0", "0", ""}});
  EXPECT_EQ(encode_request_market_data(90000007, stock_contract("AAPL"), kMaxClientVersion), fields(high));
  EXPECT_EQ(encode_cancel_market_data(90000007), fields({"2", "1", "90000007"}));
  EXPECT_EQ(encode_request_market_data_type(3), fields({"59", "1", "3"}));
}

TEST(DecoderTest, TickPricesAndMarketDataTypes) {
  for (int version : {kMinClientVersion, kMaxClientVersion}) {
    auto tick = decode_as<TickPrice>({"1", "6", "90000007", "66", "248.75", "100", "0"}, version);
    EXPECT_EQ(tick.request_id, 90000007);
    EXPECT_EQ(tick.tick_type, 66);
    EXPECT_EQ(tick.price, 248.75);
    auto type = decode_as<MarketDataType>({"58", "1", "90000007", "3"}, version);
    EXPECT_EQ(type.request_id, 90000007);
    EXPECT_EQ(type.type, 3);
  }
  EXPECT_FALSE(decode_message(fields({"1", "6", "90000007", "1"}), kMaxClientVersion).has_value());
}

TEST(EncoderTest, CancelOrderCarriesManualCancelTimeFrom169) {
  EXPECT_EQ(encode_cancel_order(42, "", 168), fields({"4", "1", "42"}));
  EXPECT_EQ(encode_cancel_order(42, "", 176), fields({"4", "1", "42", ""}));
}

// The whole placeOrder message for a limit buy at server version 176, with
// the official clients' defaults for every field the terminal does not set.
TEST(EncoderTest, PlaceOrderAt176) {
  OrderRequest order{.action = "BUY",
                     .total_quantity = 100,
                     .order_type = "LMT",
                     .limit_price = 187.25,
                     .tif = "GTC",
                     .account = "DU123"};
  auto expected = concat({
      {"3", "17"},
      kStockContractFields,
      {"",  "", "BUY", "100", "LMT", "187.25", "",  "GTC", "",  "DU123", "",
       "0", "", "1",   "0",   "0",   "0",      "0", "0",   "0", "0"},
      // shares allocation, discretionary amount, good after/till, FA group,
      // method, percentage, profile, model code
      {"", "0", "", "", "", "", "", "", ""},
      // short sale slot .. stock range upper
      {"0", "", "-1", "0", "", "", "0", "", "", "0", "0", "", "0", "", "", "", "", ""},
      // override percentage constraints .. reference price type
      {"0", "", "", "", "", "0", ""},
      // trail stop price, trailing percent, scale sizes and increment,
      // scale table, active start/stop, hedge type, opt out smart routing,
      // clearing account/intent, not held, delta neutral, algo strategy,
      // algo id, what-if, misc options, solicited, randomize size/price
      {"", "", "", "", "", "", "", "", "", "0", "", "", "0", "0", "", "", "0", "", "0", "0", "0"},
      // conditions and adjusted order fields
      {"0", "", "", "", "", "", "", "0"},
      // ext operator, soft dollar tier, cash qty, MiFID fields, auto price
      // for hedge, OMS container, D-peg, price management algo, duration,
      // post to ATS, auto cancel parent, advanced error override, manual
      // order time
      {"", "", "", "", "", "", "", "", "1", "0", "0", "", "", "", "0", "", ""},
  });
  EXPECT_EQ(encode_place_order(17, stock_contract("AAPL"), order, 176), fields(expected));
}

TEST(EncoderTest, PlaceOrderVersionDifferences) {
  OrderRequest market{
      .action = "SELL", .total_quantity = 2.5, .order_type = "MKT", .tif = "DAY", .account = "U1"};
  // Before the order-container version the message carries version 45;
  // before fractional positions the quantity is a whole number.
  auto at100 = encode_place_order(3, stock_contract("X"), market, 100);
  auto prefix = fields({"3", "45", "3", "0", "X"});
  EXPECT_EQ(at100.substr(0, prefix.size()), prefix);
  EXPECT_NE(at100.find(fields({"SELL", "3", "MKT", "", ""})), std::string::npos);
  auto at176 = encode_place_order(3, stock_contract("X"), market, 176);
  EXPECT_NE(at176.find(fields({"SELL", "2.5", "MKT", "", ""})), std::string::npos);
  EXPECT_LT(at100.size(), at176.size());
}

TEST(DecoderTest, NextValidIdManagedAccountsAndNotices) {
  EXPECT_EQ(decode_as<NextValidId>({"9", "1", "42"}, 176).order_id, 42);
  EXPECT_EQ(decode_as<ManagedAccounts>({"15", "1", "DU1,U2,"}, 176).accounts,
            (std::vector<std::string>{"DU1", "U2"}));
  EXPECT_TRUE(decode_as<ManagedAccounts>({"15", "1", ""}, 176).accounts.empty());

  auto notice = decode_as<Notice>({"4", "2", "17", "202", "Order Canceled - reason:caf\\u00e9", ""}, 176);
  EXPECT_EQ(notice.id, 17);
  EXPECT_EQ(notice.code, 202);
  EXPECT_EQ(notice.message, "Order Canceled - reason:caf\xc3\xa9");
  EXPECT_FALSE(notice.is_warning());
  // Before the advanced-reject version there is no trailing JSON field, and
  // before 153 the text is taken as is.
  auto old = decode_as<Notice>({"4", "2", "-1", "2104", "farm \\u00e9"}, 150);
  EXPECT_EQ(old.message, "farm \\u00e9");
  EXPECT_TRUE(old.is_warning());
}

TEST(DecoderTest, OrderStatusWithAndWithoutVersionField) {
  auto status = decode_as<OrderStatus>(
      {"3", "17", "Filled", "100", "0", "187.2", "123456789012", "0", "187.2", "2001", "", "0"}, 176);
  EXPECT_EQ(status.order_id, 17);
  EXPECT_EQ(status.status, "Filled");
  EXPECT_EQ(status.filled, 100);
  EXPECT_EQ(status.remaining, 0);
  EXPECT_EQ(status.average_fill_price, 187.2);
  EXPECT_EQ(status.perm_id, 123456789012);
  EXPECT_EQ(status.client_id, 2001);

  auto older =
      decode_as<OrderStatus>({"3", "6", "17", "Submitted", "0", "100", "0", "1", "0", "0", "2001", ""}, 130);
  EXPECT_EQ(older.status, "Submitted");
  EXPECT_EQ(older.remaining, 100);
  // The permanent id and client id that join a status to its order.
  EXPECT_EQ(older.perm_id, 1);
  EXPECT_EQ(older.client_id, 2001);
}

// An OPEN_ORDER at server version 176, with an algo, a delta-neutral
// contract and combo legs so every counted section is walked.
std::vector<std::string> open_order_176(const std::string& algo_strategy) {
  std::vector<std::string> algo = {algo_strategy};
  if (!algo_strategy.empty()) algo.insert(algo.end(), {"2", "a", "1", "b", "2"});
  return concat({
      {"5", "17", "265598", "AAPL", "STK", "", "0", "", "", "SMART", "USD", "AAPL", "NMS"},
      {"SSHORT", "100", "TRAIL", "", "1.5", "FOK", "", "DU123", "", "0", "", "2001", "99"},
      {"0", "0", "0", "", "", "", "",  "",  "",  "", "",  "",  "0", "", "-1", "0",
       "",  "",  "",  "", "", "", "0", "0", "0", "", "0", "0", "0", "", "0",  "0"},
      {"0", "0"},                  // parent id, trigger method
      {"", "0", "", "", "0", ""},  // volatility section, no delta neutral order type
      {"", "", "", "", ""},        // trail stop, trailing percent, basis points, combo description
      {"1", "1", "1", "BUY", "SMART", "0", "0", "", "-1", "1", ""},  // one combo leg, one order leg
      {"0"},                                                         // smart combo routing params
      {"", "", ""},                                                  // scale
      {"", "0", "", "", "0"},                                        // hedge, opt out, clearing, not held
      {"1", "5", "0.5", "10"},                                       // delta-neutral contract
      algo,
      {"0", "0", "PreSubmitted"},  // solicited, what-if, status
      {"1.7976931348623157E308", "and", "more", "fields"},
  });
}

TEST(DecoderTest, OpenOrderUpToTheOrderStateStatus) {
  for (auto algo : {"", "Adaptive"}) {
    auto order = decode_as<OpenOrder>(open_order_176(algo), 176);
    EXPECT_EQ(order.order_id, 17);
    EXPECT_EQ(order.contract.con_id, 265598);
    EXPECT_EQ(order.contract.symbol, "AAPL");
    EXPECT_EQ(order.action, "SSHORT");
    EXPECT_EQ(order.total_quantity, 100);
    EXPECT_EQ(order.order_type, "TRAIL");
    EXPECT_EQ(order.limit_price, std::nullopt);
    EXPECT_EQ(order.aux_price, 1.5);
    EXPECT_EQ(order.tif, "FOK");
    EXPECT_EQ(order.account, "DU123");
    EXPECT_EQ(order.client_id, 2001);
    EXPECT_EQ(order.status, "PreSubmitted") << algo;
  }
}

TEST(DecoderTest, DamagedMessagesAreErrorsNamingTheMessage) {
  auto full = open_order_176("");
  // Cut the open order anywhere before its status: always an error, never
  // a read past the payload (the sanitizer build checks the latter).
  for (size_t keep = 1; keep < full.size() - 5; ++keep) {
    auto payload = fields(std::vector<std::string>(full.begin(), full.begin() + keep));
    auto decoded = decode_message(payload, 176);
    ASSERT_FALSE(decoded.has_value()) << keep;
    EXPECT_EQ(decoded.error().message.rfind("malformed message 5: message truncated at field ", 0), 0u)
        << decoded.error().message;
  }
  // A payload cut inside a field, without its NUL.
  std::string cut = fields({"3", "17", "Fil"});
  cut.pop_back();
  EXPECT_EQ(decode_message(cut, 176).error().message, "malformed message 3: message truncated at field 3");
  // A number that is no number.
  auto bad = decode_message(fields({"61", "3", "DU1", "x1"}), 176);
  EXPECT_EQ(bad.error().message, "malformed message 61: malformed integer \"x1\" at field 4");
  // A huge count with no fields behind it ends at the payload.
  EXPECT_FALSE(decode_message(fields({"79", "5", "2147483647", "1"}), 176).has_value());
  EXPECT_FALSE(decode_message("", 176).has_value());
  // An id this client does not use is no error.
  auto unknown = decode_message(fields({"46", "6", "1", "45", "1765800000"}), 176);  // a tick string
  ASSERT_TRUE(unknown.has_value());
  EXPECT_FALSE(unknown->has_value());
}

TEST(DecoderTest, PositionsAndAccountSummary) {
  auto row = decode_as<PositionRow>({"61", "3", "DU1", "265598", "AAPL", "STK", "", "0", "", "", "NASDAQ",
                                     "USD", "AAPL", "NMS", "-100", "12.5"},
                                    176);
  EXPECT_EQ(row.account, "DU1");
  EXPECT_EQ(row.contract.con_id, 265598);
  EXPECT_EQ(row.contract.symbol, "AAPL");
  EXPECT_EQ(row.position, -100);
  EXPECT_EQ(row.average_cost, 12.5);
  decode_as<PositionEnd>({"62", "1"}, 176);

  auto summary = decode_as<AccountSummaryRow>({"63", "1", "9", "DU1", "RealizedPnL", "12.5", "EUR"}, 176);
  EXPECT_EQ(summary.request_id, 9);
  EXPECT_EQ(summary.tag, "RealizedPnL");
  EXPECT_EQ(summary.value, "12.5");
  EXPECT_EQ(decode_as<AccountSummaryEnd>({"64", "1", "9"}, 176).request_id, 9);
}

TEST(DecoderTest, PnlFieldsFollowTheServerVersion) {
  struct Case {
    int server_version;
    std::vector<std::string> values;
    std::optional<double> unrealized;
    std::optional<double> realized;
  };
  const Case cases[] = {
      {128, {"94", "7", "-5.5"}, std::nullopt, std::nullopt},
      {129, {"94", "7", "-5.5", "3"}, 3.0, std::nullopt},
      {176, {"94", "7", "-5.5", "3", "4"}, 3.0, 4.0},
  };
  for (const auto& c : cases) {
    auto update = decode_as<PnlUpdate>(c.values, c.server_version);
    EXPECT_EQ(update.request_id, 7);
    EXPECT_EQ(update.daily_pnl, -5.5);
    EXPECT_EQ(update.unrealized_pnl, c.unrealized) << c.server_version;
    EXPECT_EQ(update.realized_pnl, c.realized) << c.server_version;
  }
}

TEST(DecoderTest, SymbolSamplesAndContractDetails) {
  auto samples = decode_as<SymbolSamples>(
      {"79",        "5", "2", "265598", "AAPL", "STK",    "NASDAQ", "USD", "2", "OPT", "WAR",
       "APPLE INC", "",  "1", "AAPB",   "STK",  "NASDAQ", "USD",    "0",   "",  ""},
      176);
  EXPECT_EQ(samples.request_id, 5);
  ASSERT_EQ(samples.descriptions.size(), 2u);
  EXPECT_EQ(samples.descriptions[0].contract.con_id, 265598);
  EXPECT_EQ(samples.descriptions[0].derivative_sec_types, (std::vector<std::string>{"OPT", "WAR"}));
  EXPECT_EQ(samples.descriptions[0].description, "APPLE INC");
  EXPECT_EQ(samples.descriptions[1].contract.symbol, "AAPB");
  // Before 176 the descriptions carry no description text.
  auto older = decode_as<SymbolSamples>({"79", "5", "1", "1", "A", "STK", "NYSE", "USD", "0"}, 175);
  ASSERT_EQ(older.descriptions.size(), 1u);
  EXPECT_EQ(older.descriptions[0].description, "");

  auto details = decode_as<ContractDetails>({"10",
                                             "8",
                                             "AAPL",
                                             "STK",
                                             "",
                                             "0",
                                             "",
                                             "SMART",
                                             "USD",
                                             "AAPL",
                                             "NMS",
                                             "NMS",
                                             "265598",
                                             "0.01",
                                             "",
                                             "ACTIVETIM,LMT",
                                             "SMART,NASDAQ",
                                             "1",
                                             "0",
                                             "APPLE INC",
                                             "NASDAQ",
                                             "",
                                             "Technology",
                                             "Computers",
                                             "PCs",
                                             "US/Eastern",
                                             "20240102:0930-20240102:1600;20240103:CLOSED",
                                             "20240102:0930-1600",
                                             "",
                                             "1",
                                             "0"},
                                            176);
  EXPECT_EQ(details.request_id, 8);
  EXPECT_EQ(details.contract.con_id, 265598);
  EXPECT_EQ(details.contract.currency, "USD");
  EXPECT_EQ(details.min_tick, 0.01);
  EXPECT_EQ(details.contract.multiplier, "");
  EXPECT_EQ(details.long_name, "APPLE INC");
  EXPECT_EQ(details.trading_hours, "20240102:0930-20240102:1600;20240103:CLOSED");
  EXPECT_EQ(decode_as<ContractDetailsEnd>({"52", "1", "8"}, 176).request_id, 8);
}

TEST(DecoderTest, OrderStreamExtras) {
  auto execution = decode_as<ExecutionReport>(
      {"11",  "-1",     "17",    "265598", "AAPL", "STK", "",        "0",
       "",    "",       "SMART", "USD",    "AAPL", "NMS", "0001.01", "20240102 10:00:00",
       "DU1", "ISLAND", "BOT",   "100",    "187.2"},
      176);
  EXPECT_EQ(execution.order_id, 17);
  EXPECT_EQ(execution.exec_id, "0001.01");
  EXPECT_EQ(execution.shares, 100);
  auto commission = decode_as<CommissionReport>({"59", "1", "0001.01", "1.25", "USD", "0", "", ""}, 176);
  EXPECT_EQ(commission.exec_id, "0001.01");
  EXPECT_EQ(commission.commission, 1.25);
  decode_as<OpenOrderEnd>({"53", "1"}, 176);
}

}  // namespace
}  // namespace talvex::tws
