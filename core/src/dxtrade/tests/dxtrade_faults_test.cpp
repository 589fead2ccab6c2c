// A whole DXtrade session against the simulator while the platform
// misbehaves: order paths that fail, never answer or redirect, a channel
// dropped mid-session, redirects on login and on reads, cookies of another
// host, and a certificate nobody trusts.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <fmt/format.h>

#include "sim_fixture.h"
#include "talvex/dxtrade.h"
#include "ws.h"

namespace talvex::dxtrade {
namespace {

using namespace std::chrono_literals;
using fixture::CapturedLines;
using fixture::demo_login;
using fixture::logged_in_handle;
using fixture::sim_config;
using fixture::start_sim;

// A connected session with its event stream running.
struct LiveSession {
  BrokerSession session;
  Receiver<BrokerEvent> events;

  const BrokerHandle& handle() const { return *session.handle; }

  // The first OrdersUpdated holding an order that matches, or nothing.
  std::optional<Order> wait_for_order(const std::function<bool(const Order&)>& match,
                                      std::chrono::milliseconds timeout = 20s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      auto event = events.recv_for(100ms);
      if (!event) {
        if (event.error() == RecvError::Disconnected) return std::nullopt;
        continue;
      }
      if (auto* update = std::get_if<OrdersUpdated>(&*event)) {
        for (const Order& order : update->orders)
          if (match(order)) return order;
      }
    }
    return std::nullopt;
  }

  // Drains the stream until it ends; false when it still runs at the time-out.
  bool wait_for_end(std::chrono::milliseconds timeout = 20s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      auto event = events.recv_for(100ms);
      if (!event && event.error() == RecvError::Disconnected) return true;
    }
    return false;
  }
};

std::optional<LiveSession> open_session(const sim::DxTradeSim& sim) {
  auto session = connect_with_credentials(sim_config(sim.base_url()), demo_login());
  if (!session) {
    ADD_FAILURE() << session.error().display();
    return std::nullopt;
  }
  auto started = session->streamer->start();
  if (!started) {
    ADD_FAILURE() << started.error().display();
    return std::nullopt;
  }
  session->streamer.reset();
  started->thread.detach();
  return LiveSession{std::move(*session), std::move(started->events)};
}

TEST(DxTradeFaults, OrderPathFailuresAreHttpErrorsAndTheSessionGoesOn) {
  auto sim = start_sim();
  ASSERT_TRUE(sim);
  auto live = open_session(*sim);
  ASSERT_TRUE(live);
  const std::string base = sim->base_url();

  ASSERT_TRUE(live->handle().place_order(OrderRequest{"AAPL", Side::Buy, 3, OrderType::Limit, 1.0,
                                                      TimeInForce::Gtc, std::nullopt, std::nullopt}));
  auto resting = live->wait_for_order([](const Order& order) { return order.status == "WORKING"; });
  ASSERT_TRUE(resting && resting->orderChainId);
  const std::string chain(*resting->orderChainId);

  struct Case {
    const char* path;
    unsigned status;
    std::function<Result<std::string>()> call;
    std::string url;
  };
  const Case cases[] = {
      {"/api/orders/single", 500,
       [&] {
         return live->handle().place_order(OrderRequest{"AAPL", Side::Buy, 1, OrderType::Market, std::nullopt,
                                                        TimeInForce::Day, std::nullopt, std::nullopt});
       },
       base + "/api/orders/single"},
      {"/api/orders/single", 404,
       [&] {
         return live->handle().place_order(OrderRequest{"AAPL", Side::Sell, 1, OrderType::Limit, 9.0,
                                                        TimeInForce::Day, std::nullopt, "1001"});
       },
       base + "/api/orders/single"},
      {"/api/orders/cancel", 500, [&] { return live->handle().cancel_order("P1001", chain); },
       fmt::format("{}/api/orders/cancel?accountId=P1001&orderChainId={}", base, chain)},
      {"/api/orders/cancel", 404, [&] { return live->handle().cancel_order("P1001", chain); },
       fmt::format("{}/api/orders/cancel?accountId=P1001&orderChainId={}", base, chain)},
      {"/api/positions/close", 500, [&] { return live->handle().close_position("", "AAPL"); },
       base + "/api/positions/close"},
      {"/api/positions/close", 404, [&] { return live->handle().close_position("", "AAPL"); },
       base + "/api/positions/close"},
  };
  for (const Case& fault : cases) {
    sim->fail_path(fault.path, fault.status, "platform says no");
    auto answer = fault.call();
    ASSERT_FALSE(answer) << fault.path << " " << fault.status;
    EXPECT_EQ(answer.error().display(),
              fmt::format("HTTP error: HTTP {} from {}: platform says no", fault.status, fault.url));
    sim->clear_faults();
  }

  // An order path that never answers gives up within the REST bound.
  sim->delay_path("/api/orders/cancel", 120s);
  auto started = std::chrono::steady_clock::now();
  auto hung = live->handle().cancel_order("P1001", chain);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error().kind(), ErrorKind::HttpError);
  EXPECT_NE(hung.error().message().find("timed out"), std::string::npos) << hung.error().message();
  sim->clear_faults();

  // None of it hurt the session: the resting order is still there to cancel
  // and the platform's push about it arrives.
  auto cancelled = live->handle().cancel_order("P1001", chain);
  ASSERT_TRUE(cancelled) << cancelled.error().display();
  EXPECT_TRUE(live->wait_for_order(
      [&](const Order& order) { return order.orderChainId == chain && order.status == "CANCELED"; }));
}

// The platform ends the channel, with a close frame or by cutting the
// connection: the event stream ends (no hang), and the handle still answers.
TEST(DxTradeFaults, ChannelEndedByThePlatformEndsTheEventStream) {
  for (bool with_close_frame : {false, true}) {
    SCOPED_TRACE(with_close_frame ? "close frame" : "connection cut");
    auto sim = start_sim();
    ASSERT_TRUE(sim);
    auto live = open_session(*sim);
    ASSERT_TRUE(live);
    ASSERT_TRUE(sim->wait_for_open_websockets(1));
    if (with_close_frame)
      sim->close_websockets();
    else
      sim->drop_websockets();
    EXPECT_TRUE(live->wait_for_end());
    EXPECT_TRUE(sim->wait_for_open_websockets(0));
    auto found = live->handle().search_symbol("AA");
    EXPECT_TRUE(found) << found.error().display();
  }
}

TEST(DxTradeFaults, RedirectsOnLoginAreFollowedOnTheSameHost) {
  auto sim = start_sim();
  ASSERT_TRUE(sim);
  const std::string base = sim->base_url();
  sim->redirect_path("/", 302, base + "/?moved=1");
  sim->redirect_path("/api/auth/login", 307, base + "/api/auth/login?again=1");
  auto session = connect_with_credentials(sim_config(base), demo_login());
  ASSERT_TRUE(session) << session.error().display();
  EXPECT_TRUE(sim->wait_for_request([](const sim::DxSimRequest& request) {
    return request.method == "GET" && request.target == "/?moved=1";
  }));
  // The repeated login went to the same host: it keeps its body and cookies.
  auto again = sim->wait_for_request([](const sim::DxSimRequest& request) {
    return request.method == "POST" && request.target == "/api/auth/login?again=1";
  });
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body, R"({"password":"demo","username":"demo"})");
  EXPECT_NE(again->header("Cookie").value_or("").find("JSESSIONID="), std::string::npos);
}

// The login carries the password in its body: a redirect of it to any
// other scheme, host or port is refused before anything reaches that place.
TEST(DxTradeFaults, LoginRedirectToAnotherHostIsRefused) {
  auto platform = start_sim();
  auto elsewhere = start_sim();
  ASSERT_TRUE(platform && elsewhere);
  struct Case {
    std::string location;
    std::string host;  // as the refusal names it
  };
  const std::string other_port = fmt::format("{}", elsewhere->port());
  const std::string own_port = fmt::format("{}", platform->port());
  const Case cases[] = {
      // Same machine, another host name.
      {"http://localhost:" + other_port + "/api/auth/login", "localhost:" + other_port},
      // The platform's host, another port.
      {"http://127.0.0.1:" + other_port + "/api/auth/login", "127.0.0.1:" + other_port},
      // No port named: the host alone.
      {"http://localhost/api/auth/login", "localhost"},
      // The platform's host and port, another scheme.
      {"https://127.0.0.1:" + own_port + "/api/auth/login", "127.0.0.1:" + own_port},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    platform->redirect_path("/api/auth/login", 307, c.location);
    auto session = connect_with_credentials(sim_config(platform->base_url()), demo_login());
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().kind(), ErrorKind::LoginFailed);
    EXPECT_EQ(session.error().message(),
              fmt::format("Login redirected to another host ({}) — refused", c.host));
    EXPECT_TRUE(elsewhere->requests().empty())
        << "the login reached " << elsewhere->requests().front().target;
  }
}

// The platform, a handle logged in to it, and another host on the same
// machine ("localhost" instead of "127.0.0.1") that a redirect may name.
class RedirectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform = start_sim();
    elsewhere = start_sim();
    ASSERT_TRUE(platform && elsewhere);
    handle = logged_in_handle(platform->base_url(), "P1001");
    ASSERT_TRUE(handle);
    other = fmt::format("localhost:{}", elsewhere->port());
  }

  void expect_nothing_reached_the_other_host() const {
    EXPECT_TRUE(elsewhere->requests().empty()) << "it reached " << elsewhere->requests().front().target;
  }

  std::unique_ptr<sim::DxTradeSim> platform;
  std::unique_ptr<sim::DxTradeSim> elsewhere;
  std::shared_ptr<DxTradeHandle> handle;
  std::string other;  // the other host as a redirect names it
};

// An order, a cancel, a close or an account switch is sent once and only
// once: a redirect, to another host or to the platform itself, is never
// followed, and what became of the request is unknown.
TEST_F(RedirectTest, OrderPathRedirectsAreNeverFollowed) {
  const std::string own = fmt::format("127.0.0.1:{}", platform->port());

  struct Case {
    std::string method;
    std::string path;
    std::function<Result<std::string>()> call;
    std::string first_words;
  };
  const Case operations[] = {
      {"POST", "/api/orders/single",
       [&] { return handle->place_order(limit_day_order("AAPL", Side::Buy, 1, 150.0)); }, "Order"},
      {"DELETE", "/api/orders/cancel", [&] { return handle->cancel_order("P1001", "77"); }, "Cancel"},
      {"POST", "/api/positions/close", [&] { return handle->close_position("", "AAPL"); }, "Close"},
      {"POST", "/api/accounts/switch",
       [&]() -> Result<std::string> {
         auto switched = handle->switch_account("P1002");
         if (!switched) return fail(switched.error());
         return "switched";
       },
       "Switch"},
  };
  struct Redirect {
    unsigned status;
    std::string location;
    std::string shown;  // as the error names it
  };
  const Redirect redirects[] = {
      {307, "http://" + other + "/api/elsewhere", other},
      {308, "https://" + own + "/api/elsewhere", own},
      {302, "http://" + other + "/", other},
      {307, "/api/elsewhere?again=1", "/api/elsewhere?again=1"},
  };
  for (const Case& operation : operations) {
    for (const Redirect& redirect : redirects) {
      SCOPED_TRACE(fmt::format("{} {} → {}", operation.path, redirect.status, redirect.location));
      platform->clear_records();
      platform->redirect_path(operation.path, redirect.status, redirect.location);
      auto answer = operation.call();
      ASSERT_FALSE(answer) << *answer;
      EXPECT_EQ(
          answer.error().display(),
          fmt::format("{} outcome unknown — the platform answered {} (redirect to {}); check the orders "
                      "table",
                      operation.first_words, redirect.status, redirect.shown));
      size_t sent = 0;
      for (const auto& request : platform->requests()) {
        if (request.method == operation.method && request.path() == operation.path) ++sent;
        EXPECT_NE(request.path(), "/api/elsewhere") << "the redirect was followed";
      }
      EXPECT_EQ(sent, 1u);
      expect_nothing_reached_the_other_host();
    }
  }
  EXPECT_EQ(handle->account_id(), "P1001");

  // A redirected pre-check is not followed either; like any failed
  // pre-check it does not stop the order, whose own answer counts.
  platform->clear_records();
  platform->redirect_path("/api/prospectiveMetrics/orders/single", 307,
                          "http://" + other + "/api/prospectiveMetrics/orders/single");
  CapturedLines lines;
  auto placed = handle->place_order(limit_day_order("AAPL", Side::Buy, 1, 150.0));
  ASSERT_TRUE(placed) << placed.error().display();
  EXPECT_TRUE(
      lines.contains(fmt::format("[order] pre-check failed (continuing): Order outcome unknown — the "
                                 "platform answered 307 (redirect to {}); check the orders table",
                                 other)))
      << lines.all();
  expect_nothing_reached_the_other_host();
}

// Reads follow a redirect within the platform, never to another host: the
// platform's headers (token, cookies) stay with the platform.
TEST_F(RedirectTest, ReadsFollowRedirectsOnlyWithinThePlatform) {
  platform->redirect_path("/api/suggest", 302, platform->base_url() + "/api/suggest?text=MS");
  auto found = handle->search_symbol("AA");
  ASSERT_TRUE(found) << found.error().display();
  EXPECT_TRUE(platform->wait_for_request(
      [](const sim::DxSimRequest& request) { return request.target == "/api/suggest?text=MS"; }, 1s));

  platform->redirect_path("/api/suggest", 302, "http://" + other + "/api/suggest?text=MS");
  auto refused = handle->search_symbol("AA");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            fmt::format("HTTP error: Platform answered 302 (redirect to {}) — not followed", other));
  expect_nothing_reached_the_other_host();
}

// Cookies come only from the platform's own scheme, host and port: a login
// page served by another host, or an account switch sent on to one, puts
// nothing of that host's into the jar.
TEST_F(RedirectTest, NoCookieOfAnotherHostEntersTheJar) {
  const std::string other_base = "http://" + other;
  // The page (and its cookies, DXT_LOCALE among them) comes from the other
  // host; the login itself goes to the platform.
  platform->redirect_path("/", 302, other_base + "/");
  auto client = http::Client::create();
  ASSERT_TRUE(client);
  CookieJar jar;
  auto token = auth::log_in(**client, platform->base_url(), demo_login(), jar);
  ASSERT_TRUE(token) << token.error().display();
  ASSERT_TRUE(elsewhere->wait_for_request("GET", "/", 1s)) << "the page redirect was not followed";
  EXPECT_EQ(jar.cookies().count("DXT_LOCALE"), 0u) << jar.to_header_string();
  EXPECT_EQ(jar.cookies().at("JSESSIONID"), platform->session_id());

  // The other host would answer a switch with a page that sets a session
  // cookie of its own; the handle's jar stays as it was.
  elsewhere->clear_records();
  elsewhere->redirect_path("/api/accounts/switch", 302, other_base + "/");
  platform->redirect_path("/api/accounts/switch", 307, other_base + "/api/accounts/switch");
  const http::Headers before = handle->auth_headers();
  EXPECT_FALSE(handle->switch_account("P1002"));
  EXPECT_EQ(handle->auth_headers(), before);
  expect_nothing_reached_the_other_host();
}

// A platform whose certificate does not verify: every way in fails with
// the client's TLS error, and nothing is retried without TLS.
TEST(DxTradeFaults, UntrustedCertificateFailsWithoutPlainRetry) {
  sim::DxSimOptions options;
  options.tls = true;
  auto sim = start_sim(std::move(options));
  ASSERT_TRUE(sim);
  ASSERT_TRUE(sim->base_url().starts_with("https://"));

  auto session = connect_with_credentials(sim_config(sim->base_url()), demo_login());
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().kind(), ErrorKind::HttpError);
  EXPECT_NE(session.error().message().find("certificate"), std::string::npos) << session.error().message();

  auto channel = ws::handshake(sim->base_url(), "JSESSIONID=x");
  ASSERT_FALSE(channel);
  EXPECT_EQ(channel.error().kind(), ErrorKind::WebSocketError);
  EXPECT_NE(channel.error().message().find("certificate"), std::string::npos) << channel.error().message();

  EXPECT_GE(sim->tls_handshakes(), 2u);
  EXPECT_TRUE(sim->requests().empty()) << "a request got through: " << sim->requests().front().target;
  for (const std::string& error : sim->tls_handshake_errors())
    EXPECT_EQ(error.find("http request"), std::string::npos) << "a plain HTTP retry: " << error;
}

}  // namespace
}  // namespace talvex::dxtrade
