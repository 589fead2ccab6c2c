/*
 * Sets up what the simulator tests stand on: a running simulator, a configuration and a session
 * pointed at it, and checks on the requests it has recorded. A test starts the simulator, hands
 * its base URL to the login helper, and afterwards picks a recorded request to compare its
 * headers. Problems are reported as gtest failures and the helpers still return, so callers test
 * the returned pointer or optional before using it.
 */
#include "sim_fixture.h"

#include <strings.h>

#include <fmt/format.h>

namespace talvex::dxtrade::fixture {

std::unique_ptr<DxTradeSim> start_sim(DxSimOptions options) {
  // Overwrites whatever the caller put in these two options; the others pass through as given.
  options.market_tick = std::chrono::milliseconds(0);
  options.seed_history = false;
  auto sim = DxTradeSim::start(std::move(options));
  if (!sim) {
    ADD_FAILURE() << "simulator did not start: " << sim.error().display();
    return nullptr;
  }
  return std::move(*sim);
}

Config sim_config(std::string_view base_url, std::optional<std::string> account_id, bool allow_live) {
  Config config;
  config.broker.broker_type = BrokerType::DxTrade;
  config.broker.base_url = std::string(base_url);
  config.account.id = std::move(account_id);
  config.account.allow_live = allow_live;
  return config;
}

Credentials demo_login() {
  return Credentials{"demo", "demo"};
}

std::shared_ptr<DxTradeHandle> logged_in_handle(const std::string& base_url,
                                                std::optional<std::string> account,
                                                std::chrono::milliseconds timeout) {
  auto client = http::Client::create();
  if (!client) return nullptr;
  CookieJar jar;
  auto token = auth::log_in(**client, base_url, demo_login(), jar);
  EXPECT_TRUE(token) << token.error().display();
  (*client)->set_request_timeout(timeout);
  return std::make_shared<DxTradeHandle>(base_url, token.value_or(""), std::string(kTrackingId),
                                         std::move(*client), std::move(jar), std::move(account));
}

namespace {

bool is_transport_header(std::string_view name) {
  for (std::string_view added : {"Host", "User-Agent", "Content-Length"}) {
    // Sizes are compared first because strncasecmp looks at a prefix only: "Host-X" would
    // otherwise match "Host".
    if (name.size() == added.size() && strncasecmp(name.data(), added.data(), name.size()) == 0) return true;
  }
  return false;
}

}  // namespace

http::Headers browser_part(const DxSimRequest& request) {
  http::Headers headers;
  for (const auto& [name, value] : request.headers) {
    if (!is_transport_header(name)) headers.emplace_back(name, value);
  }
  return headers;
}

void expect_exact_headers(const DxSimRequest& request, const http::Headers& expected) {
  std::vector<std::string> names;
  for (const auto& header : request.headers) names.push_back(header.first);
  std::vector<std::string> expected_names = {"Host", "User-Agent"};
  for (const auto& header : expected) expected_names.push_back(header.first);
  // A POST or PUT is expected to carry a length even when its body is empty; a GET without a body
  // is not.
  if (request.method == "POST" || request.method == "PUT" || !request.body.empty()) {
    expected_names.push_back("Content-Length");
  }
  EXPECT_EQ(names, expected_names) << request.method << " " << request.target;
  EXPECT_EQ(browser_part(request), expected) << request.method << " " << request.target;
  EXPECT_EQ(request.header("User-Agent"), std::string(http::kUserAgent));
}

std::optional<DxSimRequest> last_request(const DxTradeSim& sim, std::string_view method,
                                         std::string_view path) {
  std::optional<DxSimRequest> found;
  // Runs through the whole list without stopping, so a later match replaces an earlier one.
  for (auto& request : sim.requests()) {
    if (request.method == method && request.path() == path) found = std::move(request);
  }
  return found;
}

}  // namespace talvex::dxtrade::fixture
