// dxtrade::connect: the browser-like login, the push channel, the account
// selection and the live-account guard.

#include <thread>

#include <fmt/format.h>

#include "auth.h"
#include "http.h"
#include "rest.h"
#include "talvex/account_guard.h"
#include "talvex/dxtrade.h"
#include "text.h"
#include "ws.h"

namespace talvex::dxtrade {
namespace {

// After an account switch the platform needs a moment before a new channel
// reports the new account.
constexpr auto kSwitchSettleTime = std::chrono::seconds(2);

std::string trim_trailing_slashes(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  return std::string(url);
}

}  // namespace

Result<BrokerSession> connect_with_credentials(const Config& config, const Credentials& credentials) {
  auto client = http::Client::create();
  if (!client) return fail(client.error());
  std::string base_url = trim_trailing_slashes(config.broker.base_url);
  CookieJar jar;
  auto csrf_token = auth::log_in(**client, base_url, credentials, jar);
  if (!csrf_token) return fail(csrf_token.error());

  auto channel = ws::handshake(base_url, jar.to_header_string());
  if (!channel) return fail(channel.error());

  std::optional<std::string> target =
      config.account.id ? config.account.id : channel->state.current_account_id();
  if (target) {
    bool differs = channel->state.current_account_id() != target;
    auto switched = auth::switch_account(**client, base_url, *csrf_token, *target, jar);
    if (!switched) return fail(switched.error());
    std::this_thread::sleep_for(kSwitchSettleTime);
    if (differs) {
      channel->channel->close();
      auto reopened = ws::handshake(base_url, jar.to_header_string());
      if (!reopened) return fail(reopened.error());
      channel = std::move(reopened);
    }
  }

  // The account the guard checks must be the one orders will carry: a
  // refused switch leaves the platform on another account.
  const std::optional<std::string> current = channel->state.current_account_id();
  if (config.account.id) {
    if (auto selected = check_account_selected(*config.account.id, current); !selected) {
      return fail(selected.error());
    }
  }
  auto guard = check_live_account_guard(channel->state.current_account, config.account.allow_live);
  if (!guard) return fail(guard.error());

  (*client)->set_request_timeout(http::kRestRequestTimeout);
  std::optional<std::string> account_id = current;
  auto handle = std::make_shared<const DxTradeHandle>(std::move(base_url), std::move(*csrf_token),
                                                      std::move(channel->tracking_id), std::move(*client),
                                                      std::move(jar), std::move(account_id));
  return BrokerSession{std::move(channel->state), std::move(handle),
                       std::make_unique<ws::DxTradeStreamer>(std::move(channel->channel))};
}

}  // namespace talvex::dxtrade
