#pragma once
// DxTradeHandle: the broker interface over the platform's REST calls. Every
// call carries the browser-like REST header set; results that matter to the
// trader arrive later on the push channel.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "auth.h"
#include "http.h"
#include "price_tick.h"
#include "talvex/broker.h"

namespace talvex::dxtrade {

// A fresh random version-4 UUID, hyphenated, lower case.
std::string random_uuid();
// "gwt-uid-{n}-{suffix}" with n from 1000 to 9999, drawn from a fresh UUID.
std::string request_id(std::string_view suffix);

// The compact order body (members in ascending name order): the platform's
// words for side, type, TIF and position effect (OPENING when absent), the
// quantity signed by the side, the limit price on the instrument's price
// grid (limit_on_tick), and a protected entry's "stopLoss" and "takeProfit"
// objects: fixed prices on the grid, rounded away from the entry, for the
// signed quantity that closes the entry.
std::string order_body(const OrderRequest& order, std::string_view account_id, std::string_view request_id,
                       const std::optional<PriceTick>& tick);
// The compact close-position body; no "accountId" in the key without an
// account.
std::string close_position_body(const std::optional<std::string>& account_id, std::string_view position_code,
                                std::string_view symbol, std::string_view request_id);

class DxTradeHandle final : public BrokerHandle {
 public:
  DxTradeHandle(std::string base_url, std::string csrf_token, std::string tracking_id,
                std::unique_ptr<http::Client> client, CookieJar cookies,
                std::optional<std::string> account_id);

  Result<std::string> place_order(const OrderRequest& order) const override;
  Result<std::string> cancel_order(std::string_view account_id, std::string_view order_id) const override;
  Result<std::string> close_position(std::string_view position_code, std::string_view symbol) const override;
  Result<std::vector<SymbolSuggest>> search_symbol(std::string_view query) const override;
  Result<Instrument> get_instrument_info(std::string_view symbol) const override;
  Result<void> switch_account(std::string_view account_id) const override;
  Result<void> subscribe_quotes(std::span<const std::string_view> symbols) const override;
  BrokerType broker_type() const override { return BrokerType::DxTrade; }
  Result<void> request_order_history(int64_t from_ms, int64_t to_ms) const override;

  // The 16 REST headers, the Cookie value built from the jar right now.
  http::Headers auth_headers() const;
  // The account the handle acts for.
  std::optional<std::string> account_id() const;
  const std::string& tracking_id() const { return tracking_id_; }

 private:
  // Sends a REST request with auth_headers(). It follows redirects within
  // the platform's origin only; one elsewhere is an HttpError.
  Result<http::Response> send(std::string_view method, const std::string& url,
                              std::optional<std::string_view> body) const;
  // Sends a request that must never reach the platform twice (an order, a
  // cancel, a close): no redirect is followed, and a 3xx answer is Refused
  // "{operation} outcome unknown — ..." (http::answered_once).
  Result<http::Response> send_once(std::string_view operation, std::string_view method,
                                   const std::string& url, std::optional<std::string_view> body) const;
  // send_once, returning the body of a success status as text.
  Result<std::string> send_once_for_text(std::string_view operation, std::string_view method,
                                         const std::string& url, std::optional<std::string_view> body) const;
  // The symbol's price grid, asked of the platform once per symbol and kept
  // for the session; nothing (and asked again next time) when the
  // instrument info cannot be had.
  std::optional<PriceTick> price_tick_of(std::string_view symbol) const;
  // One subscription PUT; its outcome only goes to the debug lines.
  void put_subscription(std::string_view tag, std::string_view path, const Json& body,
                        std::string_view response_line, std::string_view failure_line) const;

  const std::string base_url_;
  const std::string csrf_token_;
  const std::string tracking_id_;
  const std::unique_ptr<http::Client> client_;
  // Never held together: the jar lock is released before the account lock
  // is taken.
  mutable std::mutex cookies_mutex_;
  mutable CookieJar cookies_;
  mutable std::mutex account_mutex_;
  mutable std::optional<std::string> account_id_;
  // Held alone, never across a request.
  mutable std::mutex ticks_mutex_;
  mutable std::map<std::string, std::optional<PriceTick>, std::less<>> ticks_;
};

}  // namespace talvex::dxtrade
