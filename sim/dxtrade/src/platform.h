#pragma once
// The trading side of the simulated platform: the login's accounts, their
// cash, positions, orders and figures, the market they trade against, and
// the REST operations that change them. Every change yields the push
// messages the platform sends for it. Not thread-safe: the server holds one
// lock around it.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "market.h"
#include "talvex/sim/dxtrade_sim.h"

namespace talvex::sim {

// One message for the push channel: {"accountId","body","type"}.
struct PushMessage {
  std::string type;
  nlohmann::json account_id;
  nlohmann::json body;
};

// The answer to one REST call and what the change pushes afterwards.
struct PlatformReply {
  unsigned status = 200;
  std::string body{};
  std::vector<PushMessage> pushes{};
};

PlatformReply error_reply(unsigned status, std::string_view code, std::string_view description);

struct SimOrder {
  int64_t id = 0;  // orderId, and orderChainId too
  std::string account{};
  std::string symbol{};
  std::string side{};  // "BUY" or "SELL"
  std::string type{};  // "MARKET", "LIMIT", or "STOP" for a stop-loss
  std::string time_in_force{};
  std::string request_id{};
  std::string position_effect{};
  double quantity = 0;  // unsigned
  std::optional<double> limit_price{};
  std::optional<double> stop_price{};  // a stop-loss's trigger
  std::optional<double> average_price{};
  double filled = 0;
  std::string status{};  // PENDING (a protective order before its entry fills), WORKING, COMPLETED, CANCELED
  int64_t version = 1;
  int64_t created = 0;
  int64_t modified = 0;
  std::optional<int64_t> last_fill{};
  // Earlier orders of the day are shown only after an order-history
  // request names their time.
  bool visible = true;
  // A protective order's entry, or an entry's protective orders.
  std::optional<int64_t> parent{};
  std::vector<int64_t> children{};

  bool working() const { return status == "WORKING"; }
  bool done() const { return status == "COMPLETED" || status == "CANCELED"; }
};

struct SimPosition {
  std::string code;  // positionCode, and uid too
  std::string symbol;
  double quantity = 0;  // signed
  double average_price = 0;
  int64_t opened = 0;
  int64_t modified = 0;
};

class Platform {
 public:
  Platform(const DxSimOptions& options, int64_t now_ms);

  const std::string& current_account() const { return current_account_; }
  bool has_account(std::string_view id) const { return find_account(id) != nullptr; }

  // The opening push of a new channel.
  std::vector<PushMessage> opening_push(bool with_accounts) const;

  PushMessage accounts_message() const;
  PushMessage metrics_message(const std::string& account) const;
  PushMessage positions_message(const std::string& account) const;
  PushMessage orders_message(const std::string& account) const;
  PushMessage instruments_message(const std::vector<std::string>& symbols) const;  // empty: all
  PushMessage short_locate_message() const;

  nlohmann::json orders_json(const std::string& account) const;
  nlohmann::json positions_json(const std::string& account) const;
  nlohmann::json metrics_json(const std::string& account) const;

  // REST operations.
  PlatformReply precheck(std::string_view body) const;
  PlatformReply place_order(std::string_view body, int64_t now_ms);
  PlatformReply cancel_order(std::string_view account, std::string_view chain_id, int64_t now_ms);
  PlatformReply close_position(std::string_view body, int64_t now_ms);
  PlatformReply suggest(std::string_view text) const;
  PlatformReply instrument_info(std::string_view symbol) const;
  PlatformReply switch_account(std::string_view account);
  PlatformReply subscribe_instruments(std::string_view body);
  PlatformReply subscribe_market_data(std::string_view body);
  PlatformReply order_history(std::string_view from, std::string_view to);

  // Market: one step of the walk with its quote pushes and the fills it
  // causes; a price set from outside.
  std::vector<PushMessage> market_step(int64_t now_ms);
  std::vector<PushMessage> set_price(std::string_view symbol, double bid, double ask, int64_t now_ms);

 private:
  struct AccountBook {
    DxSimAccount account;
    double cash = 0;
    double realized = 0;  // the day's closed P&L
    std::vector<SimPosition> positions{};
  };

  const AccountBook* find_account(std::string_view id) const;
  AccountBook* find_account(std::string_view id);
  const DxSimInstrument* find_instrument(std::string_view symbol) const;

  void seed_book(AccountBook& book, int64_t now_ms);
  SimOrder& add_order(SimOrder order);
  const SimOrder* find_order(int64_t id) const;
  SimOrder* find_order(int64_t id);
  // The protective orders a request's "stopLoss" and "takeProfit" attach
  // to its entry, waiting (PENDING) until the entry fills.
  void add_protection(const nlohmann::json& request, int64_t entry_id, int64_t now_ms);
  // Fills the order whole at the price and books the position change; an
  // entry's protective orders start working, a protective order cancels
  // its siblings (one cancels the other).
  void fill(SimOrder& order, double price, int64_t now_ms);
  void cancel(SimOrder& order, int64_t now_ms);
  // A position's protection as the platform reports it: the working or
  // waiting protective order of that type on the symbol, or null.
  nlohmann::json position_protection(const std::string& account, const std::string& symbol,
                                     std::string_view type) const;
  void book_fill(AccountBook& book, std::string_view symbol, double signed_quantity, double price,
                 int64_t now_ms);
  // The market price a working order would fill at now, if it crosses.
  std::optional<double> crossing_price(const SimOrder& order) const;
  // Fills every working order the market crosses; the accounts changed.
  std::set<std::string> fill_crossed_orders(int64_t now_ms);
  std::vector<PushMessage> account_change(const std::string& account) const;
  std::vector<PushMessage> quote_pushes(const std::vector<std::string>& symbols, bool with_summary) const;
  nlohmann::json order_json(const SimOrder& order) const;
  nlohmann::json instrument_json(const DxSimInstrument& instrument) const;

  std::string user_login_;
  std::vector<DxSimInstrument> instruments_;
  std::vector<AccountBook> books_;
  std::vector<SimOrder> orders_;
  std::string current_account_;
  std::vector<std::string> subscribed_;  // market data, in order of subscription
  Market market_;
  int64_t next_order_id_ = 500001;
  int64_t next_position_code_ = 9000001;
  uint64_t steps_ = 0;
};

// The built-in demo data.
std::vector<DxSimAccount> default_accounts();
std::vector<DxSimInstrument> default_instruments();

}  // namespace talvex::sim
