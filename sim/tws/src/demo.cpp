/*
 * Builds the configuration the simulator serves when nothing else is given: two accounts, eight US
 * stocks, positions, summary rows, P&L and two resting orders. The helpers in the unnamed
 * namespace shape one contract or one summary row each, and demo() puts their results together
 * into a plain value that the caller may still change before starting a simulator. The parts refer
 * to each other by account name, contract id and symbol, so a position or order added here needs
 * the same id and symbol as its contract row. Nothing is checked while the configuration is built.
 */
#include "talvex/sim/tws_sim.h"

namespace talvex::sim {

namespace {

constexpr const char* kPaperAccount = "DU1234567";
constexpr const char* kLiveAccount = "U7654321";

// Regular and extended hours of a US stock for two days, as TWS lists them.
constexpr const char* kStockHours = "20261215:0400-20261215:2000;20261216:0400-20261216:2000";

// Fields not set here keep the defaults of TwsSimContract. The one description serves as the long
// name too.
TwsSimContract stock(std::int32_t con_id, const char* symbol, const char* exchange, const char* description,
                     double last_price) {
  TwsSimContract contract;
  contract.con_id = con_id;
  contract.symbol = symbol;
  contract.primary_exchange = exchange;
  contract.description = description;
  contract.long_name = description;
  contract.trading_hours = kStockHours;
  contract.last_price = last_price;
  return contract;
}

// A plain account value: the closing false is what tells it from a ledger row. Currency defaults
// to USD; values that are not money pass an empty one.
TwsSimSummaryRow row(const char* account, const char* tag, const char* value, const char* currency = "USD") {
  return TwsSimSummaryRow{account, tag, value, currency, false};
}

// A per-currency row, marked by the closing true. The same tag comes back once per currency, so
// tag and currency together tell these rows apart.
TwsSimSummaryRow ledger(const char* account, const char* tag, const char* value, const char* currency) {
  return TwsSimSummaryRow{account, tag, value, currency, true};
}

// Only the type, net liquidation, cash and buying power differ between accounts; the margin,
// cushion and EUR figures are the same for both. The cash argument fills three rows, so these
// agree with each other.
std::vector<TwsSimSummaryRow> account_rows(const char* account, const char* type, const char* net_liquidation,
                                           const char* cash, const char* buying_power) {
  return {
      row(account, "AccountType", type, ""),
      row(account, "NetLiquidation", net_liquidation),
      row(account, "TotalCashValue", cash),
      row(account, "SettledCash", cash),
      row(account, "BuyingPower", buying_power),
      row(account, "EquityWithLoanValue", net_liquidation),
      row(account, "InitMarginReq", "12450.50"),
      row(account, "MaintMarginReq", "11320.25"),
      row(account, "AvailableFunds", "87549.50"),
      row(account, "ExcessLiquidity", "88679.75"),
      row(account, "Cushion", "0.886"),
      row(account, "DayTradesRemaining", "-1", ""),
      row(account, "Leverage", "0.25", ""),
      ledger(account, "CashBalance", "1520.30", "EUR"),
      ledger(account, "UnrealizedPnL", "-12.40", "EUR"),
      ledger(account, "RealizedPnL", "8.00", "EUR"),
      ledger(account, "CashBalance", cash, "USD"),
      ledger(account, "UnrealizedPnL", "1234.56", "USD"),
      ledger(account, "RealizedPnL", "-45.60", "USD"),
      ledger(account, "UnrealizedPnL", "1220.91", "BASE"),
      ledger(account, "RealizedPnL", "-36.92", "BASE"),
  };
}

}  // namespace

TwsSimConfig TwsSimConfig::demo() {
  TwsSimConfig config;
  config.accounts = {kPaperAccount, kLiveAccount};
  config.contracts = {
      stock(265598, "AAPL", "NASDAQ", "APPLE INC", 195.40),
      stock(272093, "MSFT", "NASDAQ", "MICROSOFT CORP", 412.10),
      stock(76792991, "TSLA", "NASDAQ", "TESLA INC", 248.75),
      stock(4815747, "NVDA", "NASDAQ", "NVIDIA CORP", 121.30),
      stock(208813719, "GOOGL", "NASDAQ", "ALPHABET INC-CL A", 171.20),
      stock(3691937, "AMZN", "NASDAQ", "AMAZON.COM INC", 184.05),
      stock(756733, "SPY", "ARCA", "SPDR S&P 500 ETF TRUST", 538.60),
      stock(9579970, "IBM", "NYSE", "INTL BUSINESS MACHINES CORP", 182.90),
  };
  // Account, contract id, symbol, quantity, then average cost. A negative quantity is a short
  // position, as with the 50 TSLA.
  config.positions = {
      {kPaperAccount, 265598, "AAPL", 100, 187.25},
      {kPaperAccount, 76792991, "TSLA", -50, 255.10},
      {kPaperAccount, 756733, "SPY", 20, 521.40},
      {kLiveAccount, 272093, "MSFT", 10, 398.00},
  };
  // The rows of the paper account come before those of the live one, and the book's summary keeps
  // this configured order.
  for (auto& rows : {account_rows(kPaperAccount, "INDIVIDUAL", "101250.75", "68420.10", "350003.00"),
                     account_rows(kLiveAccount, "INDIVIDUAL", "25410.00", "21430.00", "85720.00")}) {
    config.summary.insert(config.summary.end(), rows.begin(), rows.end());
  }

  // Placed by the terminal (client id 2001, its default) in an earlier run,
  // so that it can cancel them. Their permanent ids are their own, as TWS
  // keeps them across its restarts: a restarted demo lists the same orders.
  TwsSimOrder resting_buy;
  // The limit of 115.00 lies below NVDA's last price of 121.30, so the buy order rests at the
  // start instead of filling.
  resting_buy.order_id = 7;
  resting_buy.perm_id = 900000007;
  resting_buy.client_id = 2001;
  resting_buy.account = kPaperAccount;
  resting_buy.con_id = 4815747;
  resting_buy.symbol = "NVDA";
  resting_buy.action = "BUY";
  resting_buy.quantity = 25;
  resting_buy.order_type = "LMT";
  resting_buy.limit_price = 115.00;
  resting_buy.tif = "GTC";

  // The copy carries over the client id, account and order type; whatever differs must be set
  // again below. The limit of 205.00 lies above AAPL's 195.40, so this order rests too.
  TwsSimOrder resting_sell = resting_buy;
  resting_sell.order_id = 8;
  resting_sell.perm_id = 900000008;
  resting_sell.con_id = 265598;
  resting_sell.symbol = "AAPL";
  resting_sell.action = "SELL";
  resting_sell.quantity = 50;
  resting_sell.limit_price = 205.00;
  resting_sell.tif = "DAY";

  config.open_orders = {resting_buy, resting_sell};
  // The second and third figures of the paper account repeat its USD ledger rows, 1234.56 and
  // -45.60; change them together.
  config.pnl = {{kPaperAccount, {152.35, 1234.56, -45.60}}, {kLiveAccount, {-20.10, 141.00, 0}}};
  // Lies above the ids 7 and 8 of the resting orders, so that new orders do not collide with them.
  config.next_order_id = 100;
  config.quote_interval = std::chrono::milliseconds(500);
  return config;
}

}  // namespace talvex::sim
