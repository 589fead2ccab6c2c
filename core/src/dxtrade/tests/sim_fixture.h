#pragma once
// Shared pieces of the tests that run against the DXtrade simulator on
// 127.0.0.1.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "captured_lines.h"
#include "http.h"
#include "rest.h"
#include "talvex/config.h"
#include "talvex/credentials.h"
#include "talvex/sim/dxtrade_sim.h"

namespace talvex::dxtrade::fixture {

using sim::DxSimOptions;
using sim::DxSimRequest;
using sim::DxTradeSim;

// A running simulator with a quiet market (prices move only when a test
// says so); fails the test when it cannot start.
std::unique_ptr<DxTradeSim> start_sim(DxSimOptions options = {});

Config sim_config(std::string_view base_url, std::optional<std::string> account_id = std::nullopt,
                  bool allow_live = false);

Credentials demo_login();

// The tracking id of the handles logged_in_handle makes.
inline constexpr std::string_view kTrackingId = "0f8fad5b-d9cb-469f-a165-70867728950e";

// A handle logged in to the platform at `base_url` (page load and login,
// no push channel), acting for `account`; null when the client cannot be
// made.
std::shared_ptr<DxTradeHandle> logged_in_handle(
    const std::string& base_url, std::optional<std::string> account,
    std::chrono::milliseconds timeout = http::kRestRequestTimeout);

// The request's headers without the ones HTTP itself adds (Host,
// Content-Length) and the client's User-Agent.
http::Headers browser_part(const DxSimRequest& request);
// Fails unless the request's headers are exactly Host, User-Agent, the
// expected list in its order, and Content-Length when it has a body.
void expect_exact_headers(const DxSimRequest& request, const http::Headers& expected);

// The last recorded request with that method and path.
std::optional<DxSimRequest> last_request(const DxTradeSim& sim, std::string_view method,
                                         std::string_view path);

}  // namespace talvex::dxtrade::fixture
