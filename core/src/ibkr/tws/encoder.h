#pragma once
// Encoding of the requests this client sends, for a negotiated server
// version. Each function returns the message payload (fields without the
// length prefix).

#include <optional>
#include <string>
#include <string_view>

#include "tws/messages.h"

namespace talvex::tws {

// What the terminal sets on an order; every other order field is sent with
// the official clients' default for a new order.
struct OrderRequest {
  std::string action;  // "BUY" or "SELL"
  double total_quantity = 0;
  std::string order_type;  // "LMT", "MKT" or "STP"
  std::optional<double> limit_price{};
  std::string tif;  // "DAY", "GTC" or "IOC"
  std::string account;
  std::optional<double> aux_price{};  // a stop order's trigger price
  // The order id of the entry a protective order belongs to; 0 for an
  // order of its own.
  int parent_id = 0;
  // False holds the order in TWS until an order of its group is sent with
  // true, which releases them all.
  bool transmit = true;
  bool outside_rth = false;

  friend bool operator==(const OrderRequest&, const OrderRequest&) = default;
};

std::string encode_start_api(int client_id);
std::string encode_request_ids();
std::string encode_request_managed_accounts();
std::string encode_request_all_open_orders();
std::string encode_request_positions();
std::string encode_cancel_positions();
std::string encode_request_account_summary(int request_id, std::string_view group, std::string_view tags);
std::string encode_cancel_account_summary(int request_id);
std::string encode_request_pnl(int request_id, std::string_view account, std::string_view model_code);
std::string encode_cancel_pnl(int request_id);
std::string encode_request_matching_symbols(int request_id, std::string_view pattern);
std::string encode_request_contract_details(int request_id, const Contract& contract, int server_version);
std::string encode_place_order(int order_id, const Contract& contract, const OrderRequest& order,
                               int server_version);
std::string encode_cancel_order(int order_id, std::string_view manual_cancel_time, int server_version);
// A streaming line: no generic ticks, no snapshot, no regulatory snapshot,
// no options.
std::string encode_request_market_data(int ticker_id, const Contract& contract, int server_version);
std::string encode_cancel_market_data(int ticker_id);
// 1 live, 2 frozen, 3 delayed, 4 delayed frozen.
std::string encode_request_market_data_type(int type);

}  // namespace talvex::tws
