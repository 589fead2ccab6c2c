#pragma once
// The decoded form of the TWS messages this client understands. Fields the
// terminal never reads are decoded only as far as they must be to reach the
// ones it does.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace talvex::tws {

struct Contract {
  int con_id = 0;
  std::string symbol;
  std::string sec_type;
  std::string last_trade_date_or_contract_month;
  double strike = 0;
  std::string right;
  std::string multiplier;
  std::string exchange;
  std::string primary_exchange;
  std::string currency;
  std::string local_symbol;
  std::string trading_class;

  friend bool operator==(const Contract&, const Contract&) = default;
};

// The stock contract the terminal trades: SMART-routed, in USD.
Contract stock_contract(std::string symbol);

struct NextValidId {
  int order_id = 0;
};

struct ManagedAccounts {
  std::vector<std::string> accounts;  // in TWS order, empty entries dropped
};

// An ERR_MSG: an error or a notice. `id` is the request or order id it
// concerns, -1 when it concerns the connection as a whole.
struct Notice {
  int id = -1;
  int code = 0;
  std::string message;
  std::string advanced_order_reject_json;

  // Codes 2100 to 2199 are warnings and informational notices.
  bool is_warning() const { return code >= 2100 && code < 2200; }
};

struct OrderStatus {
  int order_id = 0;
  std::string status;
  std::optional<double> filled;
  std::optional<double> remaining;
  double average_fill_price = 0;
  int64_t perm_id = 0;
  int parent_id = 0;
  double last_fill_price = 0;
  int client_id = 0;
  std::string why_held;
  double market_cap_price = 0;
};

// An OPEN_ORDER, decoded up to the order state's status (the fields after
// it are not read).
struct OpenOrder {
  int order_id = 0;
  Contract contract;
  std::string action;
  std::optional<double> total_quantity;
  std::string order_type;
  std::optional<double> limit_price;
  std::optional<double> aux_price;
  std::string tif;
  std::string oca_group;
  std::string account;
  std::string open_close;
  int origin = 0;
  std::string order_ref;
  int client_id = 0;
  int64_t perm_id = 0;
  int parent_id = 0;   // the order id of its entry, for a protective order
  std::string status;  // the order state's status
};

struct OpenOrderEnd {};

// An EXECUTION_DATA, decoded as far as the execution's price.
struct ExecutionReport {
  int request_id = -1;
  int order_id = 0;
  Contract contract;
  std::string exec_id;
  std::string time;
  std::string account;
  std::string exchange;
  std::string side;
  std::optional<double> shares;
  double price = 0;
};

struct CommissionReport {
  std::string exec_id;
  double commission = 0;
  std::string currency;
  double realized_pnl = 0;
};

struct PositionRow {
  std::string account;
  Contract contract;
  double position = 0;  // negative when short
  double average_cost = 0;
};

struct PositionEnd {};

struct AccountSummaryRow {
  int request_id = 0;
  std::string account;
  std::string tag;
  std::string value;
  std::string currency;
};

struct AccountSummaryEnd {
  int request_id = 0;
};

struct PnlUpdate {
  int request_id = 0;
  double daily_pnl = 0;
  std::optional<double> unrealized_pnl;  // sent from server version 129 on
  std::optional<double> realized_pnl;    // sent from server version 135 on
};

struct ContractDescription {
  Contract contract;
  std::vector<std::string> derivative_sec_types;
  std::string description;  // sent from server version 176 on
  std::string issuer_id;
};

struct SymbolSamples {
  int request_id = 0;
  std::vector<ContractDescription> descriptions;
};

struct ContractDetails {
  int request_id = -1;
  Contract contract;
  std::string market_name;
  double min_tick = 0;
  std::string order_types;
  std::string valid_exchanges;
  int price_magnifier = 0;
  int under_con_id = 0;
  std::string long_name;
  std::string contract_month;
  std::string industry;
  std::string category;
  std::string subcategory;
  std::string time_zone_id;
  std::string trading_hours;
  std::string liquid_hours;
};

struct ContractDetailsEnd {
  int request_id = 0;
};

// A TICK_PRICE: one price of a market data line, decoded as far as the
// price. `tick_type` names it: 1 bid, 2 ask, 4 last, 66 to 68 the same
// delayed, and many others.
struct TickPrice {
  int request_id = 0;
  int tick_type = 0;
  double price = 0;
};

// A MARKET_DATA_TYPE: the kind of data a line carries from now on: 1 live,
// 2 frozen, 3 delayed, 4 delayed frozen.
struct MarketDataType {
  int request_id = 0;
  int type = 0;
};

using InMessage =
    std::variant<NextValidId, ManagedAccounts, Notice, OrderStatus, OpenOrder, OpenOrderEnd, ExecutionReport,
                 CommissionReport, PositionRow, PositionEnd, AccountSummaryRow, AccountSummaryEnd, PnlUpdate,
                 SymbolSamples, ContractDetails, ContractDetailsEnd, TickPrice, MarketDataType>;

}  // namespace talvex::tws
