// A whole connect against the simulator: page, token, login, cookies,
// channel, account selection and the live-account guard.

#include <gtest/gtest.h>

#include <chrono>

#include <fmt/format.h>

#include "auth.h"
#include "rest.h"
#include "sim_fixture.h"
#include "talvex/account_guard.h"
#include "talvex/dxtrade.h"

namespace talvex::dxtrade {
namespace {

using namespace std::chrono_literals;
using fixture::demo_login;
using fixture::expect_exact_headers;
using fixture::last_request;
using fixture::sim_config;
using fixture::start_sim;

// Lets tests read what the broker interface does not show. The cast to a reference throws for any
// other handle type, which fails the test.
const DxTradeHandle& dx_handle(const BrokerSession& session) {
  return dynamic_cast<const DxTradeHandle&>(*session.handle);
}

// Counts channel openings: each open asks for this path once, so 1 means the first channel was
// kept and 2 that it was reopened.
size_t upgrades(const sim::DxTradeSim& sim) {
  size_t count = 0;
  for (const auto& request : sim.requests()) count += request.path() == "/client/connector";
  return count;
}

// Walks through a connect without a configured account and checks the requests in the order they
// were sent: page, login, account switch.
TEST(Connect, LogsInOpensTheChannelAndKeepsTheCurrentAccount) {
  auto sim = start_sim();
  ASSERT_TRUE(sim);
  std::string base_url = sim->base_url();
  // The two extra slashes must be gone from what is sent: the header checks below compare with the
  // plain base URL.
  auto session = connect_with_credentials(sim_config(base_url + "//"), demo_login());
  ASSERT_TRUE(session) << session.error().display();

  ASSERT_TRUE(session->state.current_account);
  EXPECT_EQ(session->state.current_account->id, "P1001");
  EXPECT_EQ(session->state.accounts.size(), 3u);
  EXPECT_TRUE(session->state.metrics);
  EXPECT_EQ(session->handle->broker_type(), BrokerType::DxTrade);
  EXPECT_FALSE(session->handle->serves_snapshots());
  const auto& handle = dx_handle(*session);
  EXPECT_EQ(handle.account_id(), "P1001");
  EXPECT_EQ(handle.tracking_id().size(), 36u);

  auto page = last_request(*sim, "GET", "/");
  ASSERT_TRUE(page);
  expect_exact_headers(*page, browser_headers(HeaderSet::PageLoad, {.base_url = base_url}));
  // The jar is empty before the first answer, so the page load may send no Cookie header.
  EXPECT_FALSE(page->header("Cookie"));

  auto login = last_request(*sim, "POST", "/api/auth/login");
  ASSERT_TRUE(login);
  EXPECT_EQ(login->body, R"({"password":"demo","username":"demo"})");
  // The cookie is taken from the request itself, as the jar promises no order of its cookies; its
  // content is checked further down.
  auto login_cookie = login->header("Cookie").value_or("");
  expect_exact_headers(*login,
                       browser_headers(HeaderSet::Login, {.base_url = base_url, .cookie = login_cookie}));
  EXPECT_EQ(login->header("Origin"), base_url);
  EXPECT_EQ(login->header("Referer"), base_url + "/");
  // The load balancer cookie is set twice by the page; the later value wins.
  EXPECT_NE(login_cookie.find("dx-lb="), std::string::npos);
  EXPECT_EQ(login_cookie.find("dx-lb=node-a"), std::string::npos);

  // The platform's current account is selected again; no second channel.
  auto switched = last_request(*sim, "POST", "/api/accounts/switch");
  ASSERT_TRUE(switched);
  EXPECT_EQ(switched->target, "/api/accounts/switch?accountId=P1001");
  EXPECT_EQ(switched->body, "");
  expect_exact_headers(*switched, browser_headers(HeaderSet::AccountSwitch,
                                                  {.base_url = base_url,
                                                   .csrf_token = sim->csrf_token(),
                                                   .cookie = switched->header("Cookie").value_or("")}));
  EXPECT_NE(switched->header("Cookie")->find("JSESSIONID=" + sim->session_id()), std::string::npos);
  EXPECT_EQ(upgrades(*sim), 1u);
}

// The platform starts on P1001, so P1002 needs a switch. The first channel is closed and a second
// one opened, which gives the two upgrades and the one close frame expected below.
TEST(Connect, ConfiguredAccountIsSelectedOnAFreshChannel) {
  auto sim = start_sim();
  ASSERT_TRUE(sim);
  auto session = connect_with_credentials(sim_config(sim->base_url(), "P1002"), demo_login());
  ASSERT_TRUE(session) << session.error().display();
  ASSERT_TRUE(session->state.current_account);
  EXPECT_EQ(session->state.current_account->id, "P1002");
  EXPECT_EQ(dx_handle(*session).account_id(), "P1002");
  EXPECT_EQ(upgrades(*sim), 2u);
  EXPECT_TRUE(sim->wait_for_client_close_frames(1, 5s));
  // The reopened channel carries the cookies the switch set.
  auto requests = sim->requests();
  // Searching from the back finds the latest upgrade, the one sent after the switch.
  auto upgrade = std::find_if(requests.rbegin(), requests.rend(),
                              [](const auto& request) { return request.path() == "/client/connector"; });
  EXPECT_NE(upgrade->header("Cookie")->find("DXT_ACCOUNT=P1002"), std::string::npos);

  auto started = session->streamer->start();
  ASSERT_TRUE(started);
  started->thread.detach();
}

// The same live account is tried twice on one simulator: refused by default, then accepted once
// the third sim_config argument is true.
TEST(Connect, LiveAccountGuard) {
  auto sim = start_sim();
  ASSERT_TRUE(sim);
  auto refused = connect_with_credentials(sim_config(sim->base_url(), "L2001"), demo_login());
  ASSERT_FALSE(refused);
  // The false is what the platform said of the account; the test without accounts expects
  // std::nullopt, for an account whose state is unknown.
  EXPECT_EQ(refused.error(), Error::live_account_guard("L2001", false));
  EXPECT_EQ(
      refused.error().display(),
      "live account guard: account L2001 is not a paper account (paperMoney=Some(false)). Set allow_live = "
      "true to trade on live accounts.");

  auto allowed = connect_with_credentials(sim_config(sim->base_url(), "L2001", true), demo_login());
  ASSERT_TRUE(allowed) << allowed.error().display();
  EXPECT_EQ(allowed->state.current_account->id, "L2001");
}

// A refused switch leaves the platform on its paper account: the guard must
// not pass that account while orders would carry the configured live one.
TEST(Connect, RefusedSwitchFailsBeforeTheGuard) {
  auto sim = start_sim();
  ASSERT_TRUE(sim);
  // Only the switch fails. Login and channel still work, so the connect gets as far as learning
  // that the platform is on P1001.
  sim->fail_path("/api/accounts/switch", 403, "not yours");
  auto refused = connect_with_credentials(sim_config(sim->base_url(), "L2001"), demo_login());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Account L2001 could not be selected (the platform is on P1001)");
  EXPECT_EQ(refused.error().kind(), ErrorKind::Refused);
  EXPECT_FALSE(last_request(*sim, "PUT", "/api/instruments/subscribeInstrumentSymbols"));
}

// With no account message the connect waits its first phase out, so this test takes at least 12
// seconds. No account is known then: the guard reports "unknown", and no switch is sent.
TEST(Connect, WithoutAccountsTheGuardNamesNoAccountAfterTheFullFirstPhase) {
  sim::DxSimOptions options;
  options.knobs.send_accounts = false;
  auto sim = start_sim(std::move(options));
  ASSERT_TRUE(sim);
  auto started = std::chrono::steady_clock::now();
  auto session = connect_with_credentials(sim_config(sim->base_url()), demo_login());
  auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error(), Error::live_account_guard("unknown", std::nullopt));
  EXPECT_GE(elapsed, 12s);
  EXPECT_LT(elapsed, 30s);
  EXPECT_FALSE(last_request(*sim, "POST", "/api/accounts/switch"));
}

// One simulator serves all cases. The faults move from the login's content to its status and last
// to the page.
TEST(Connect, LoginFailures) {
  auto sim = start_sim();
  ASSERT_TRUE(sim);
  auto wrong = connect_with_credentials(sim_config(sim->base_url()), Credentials{"demo", "nope"});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind(), ErrorKind::LoginFailed);
  // The platform's answer is part of the message, as JSON indented by two spaces a level; hence
  // the four spaces before "successful" below.
  EXPECT_TRUE(wrong.error().display().starts_with("login failed: Login failed: {\n  \"loginInfoTO\": {\n"))
      << wrong.error().display();
  EXPECT_NE(wrong.error().message().find("    \"successful\": false"), std::string::npos);

  // The text "true" is not the boolean true and must not count as a login.
  sim->fail_path("/api/auth/login", 200, R"({"loginInfoTO":{"successful":"true"}})");
  auto quoted = connect_with_credentials(sim_config(sim->base_url()), demo_login());
  ASSERT_FALSE(quoted);
  EXPECT_EQ(quoted.error().kind(), ErrorKind::LoginFailed);

  // A 200 status with a body that is not JSON is an I/O error, not a failed login.
  sim->fail_path("/api/auth/login", 200, "<html>maintenance</html>");
  auto not_json = connect_with_credentials(sim_config(sim->base_url()), demo_login());
  ASSERT_FALSE(not_json);
  EXPECT_EQ(not_json.error().kind(), ErrorKind::IoError);
  EXPECT_TRUE(not_json.error().message().starts_with("Failed to read JSON: ")) << not_json.error().message();

  sim->fail_path("/api/auth/login", 503, "down for maintenance");
  auto status = connect_with_credentials(sim_config(sim->base_url()), demo_login());
  ASSERT_FALSE(status);
  EXPECT_EQ(
      status.error().display(),
      fmt::format("HTTP error: HTTP 503 from {}/api/auth/login: down for maintenance", sim->base_url()));

  // The page is loaded before the login, so its 404 ends the connect. The empty body leaves the
  // message ending in a colon and a space.
  sim->fail_path("/", 404, "");
  auto page = connect_with_credentials(sim_config(sim->base_url()), demo_login());
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().display(), fmt::format("HTTP error: HTTP 404 from {}/: ", sim->base_url()));
}

TEST(Connect, UnreachablePlatformIsAnHttpError) {
  auto sim = start_sim();
  ASSERT_TRUE(sim);
  std::string base_url = sim->base_url();
  sim.reset();
  auto session = connect_with_credentials(sim_config(base_url), demo_login());
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().kind(), ErrorKind::HttpError);
  EXPECT_FALSE(session.error().message().empty());
}

TEST(Connect, PageWithoutTokenSendsAnEmptyToken) {
  sim::DxSimOptions options;
  options.knobs.serve_csrf = false;
  auto sim = start_sim(std::move(options));
  ASSERT_TRUE(sim);
  auto session = connect_with_credentials(sim_config(sim->base_url()), demo_login());
  ASSERT_TRUE(session) << session.error().display();
  auto switched = last_request(*sim, "POST", "/api/accounts/switch");
  ASSERT_TRUE(switched);
  // Compared with "" and not just absent: the header has to be sent even when the page held no
  // token.
  EXPECT_EQ(switched->header("X-CSRF-Token"), "");
}

TEST(CookieJar, MergesSetCookieValues) {
  CookieJar jar;
  // Attributes after the first semicolon are dropped and blanks around name and value trimmed. The
  // later "a=3" replaces 1, "novalue" is skipped for want of an equals sign, "=d" is kept under an
  // empty name, and "e=x=y" splits at its first equals sign.
  jar.merge({"a=1; Path=/; HttpOnly", " b = two words ; Secure", "novalue", "a=3", "c=", "=d", "e=x=y"});
  EXPECT_EQ(jar.cookies(), (std::unordered_map<std::string, std::string>{
                               {"a", "3"}, {"b", "two words"}, {"c", ""}, {"", "d"}, {"e", "x=y"}}));
  CookieJar single;
  EXPECT_EQ(single.to_header_string(), "");
  single.merge({"k=v"});
  single.merge({"m=w"});
  std::string header = single.to_header_string();
  EXPECT_TRUE(header == "k=v; m=w" || header == "m=w; k=v") << header;
}

TEST(CsrfToken, IsScrapedFromTheFirstCsrfTag) {
  struct Case {
    std::string page, token;
  };
  // The search for content starts behind name="csrf". In the second page "early" stands before it
  // and is passed over, so the next tag's "later" is taken. A missing tag, a missing content or an
  // unclosed quote gives an empty token.
  for (const auto& c : std::vector<Case>{
           {R"(<meta name="csrf" content="tok-1"><meta name="csrf" content="tok-2">)", "tok-1"},
           {R"(<meta content="early" name="csrf"><p content="later">)", "later"},
           {R"(<meta name="other" content="x">)", ""},
           {R"(<meta name="csrf">)", ""},
           {R"(<meta name="csrf" content="unclosed)", ""},
       }) {
    EXPECT_EQ(scrape_csrf_token(c.page), c.token) << c.page;
  }
}

}  // namespace
}  // namespace talvex::dxtrade
