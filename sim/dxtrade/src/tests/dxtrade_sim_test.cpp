// The simulator over the network: a Beast client loads the page, logs in,
// calls REST paths and reads the push channel; the recorded traffic and the
// fault knobs are checked against what the client saw.
#include <utility>  // before Boost.Asio's awaitable, which uses std::exchange

#include <gtest/gtest.h>

#include <charconv>

#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "talvex/sim/dxtrade_sim.h"

namespace talvex::sim {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using nlohmann::json;
using Headers = std::vector<std::pair<std::string, std::string>>;

// The limit for one network wait, not a fixed delay: run_for returns as soon as no work is left,
// so a passing call ends at once.
constexpr auto kBound = std::chrono::seconds(10);

// Runs the io_context until `done` or the bound; a late operation is
// cancelled by closing the socket so nothing outlives the call.
template <class Socket>
bool run_bounded(asio::io_context& io, Socket& socket, const bool& done,
                 std::chrono::milliseconds bound = kBound) {
  // An earlier run that ran out of work leaves the context stopped, and without the restart
  // run_for would return immediately with the new operation unserved.
  io.restart();
  io.run_for(bound);
  if (done) return true;
  // Closing the socket makes the pending operation complete with an error. The second run then
  // lets its handler execute while the caller's locals it refers to (`done`, the buffer, the
  // response) still exist. The result stays false even if the handler sets `done` during this
  // second run.
  beast::error_code ignored;
  socket.close(ignored);
  io.restart();
  io.run_for(std::chrono::seconds(1));
  return false;
}

// What a test sees of a response. set_cookies holds the Set-Cookie values whole, attributes
// included and in arrival order, so two cookies of the same name stay visible here although the
// Browser's map keeps one of them.
struct Reply {
  unsigned status = 0;
  std::string body;
  std::vector<std::string> set_cookies;
};

// A keep-alive HTTP client holding the cookies the way a browser does:
// name=value before the first ";", a later value replacing an earlier one.
class Browser {
 public:
  explicit Browser(uint16_t port) : port_(port) {}

  // Sends one request and reads its reply on the kept connection. A failed connect, write or read
  // and a time-out all give nullopt; an HTTP error status such as 404 is still a Reply.
  std::optional<Reply> send(http::verb method, const std::string& target, const Headers& headers = {},
                            const std::string& body = {}, bool with_cookies = true) {
    if (!stream_) {
      stream_.emplace(io_);
      // Bytes left over from the previous connection would otherwise be parsed as the beginning of
      // the new connection's first reply.
      buffer_.clear();
      beast::error_code ec;
      stream_->socket().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), ec);
      if (ec) return std::nullopt;
    }
    http::request<http::string_body> request{method, target, 11};
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
    // insert appends the fields in the caller's order, after Host.
    // RecordsHeadersInTheOrderReceived depends on this.
    for (const auto& [name, value] : headers) request.insert(name, value);
    // With no cookies held the header is left out altogether rather than sent empty.
    if (with_cookies && !cookies_.empty()) request.set(http::field::cookie, cookie_header());
    request.body() = body;
    // Sets Content-Length from the body, so it must come after the body is assigned. Being last,
    // it also puts Content-Length behind the caller's headers.
    request.prepare_payload();
    http::response<http::string_body> response;
    beast::error_code ec;
    bool done = false;
    // The read is started from the write's handler, so a single run_bounded covers the whole
    // exchange. A write error sets `done` itself, because no read will follow to do it.
    http::async_write(*stream_, request, [&](beast::error_code write_error, size_t) {
      if (write_error) {
        ec = write_error;
        done = true;
        return;
      }
      http::async_read(*stream_, buffer_, response, [&](beast::error_code read_error, size_t) {
        ec = read_error;
        done = true;
      });
    });
    // After an error or time-out the stream is dropped, so a late or half-read reply cannot be
    // taken for the answer to the next request, which connects anew.
    if (!run_bounded(io_, stream_->socket(), done) || ec) {
      stream_.reset();
      return std::nullopt;
    }
    Reply reply{response.result_int(), response.body(), {}};
    // Set-Cookie may occur several times, so the loop goes over the fields instead of looking one
    // up. Arrival order matters: dx-lb=node-a followed by dx-lb=node-b leaves node-b in the map.
    for (const auto& field : response.base())
      if (field.name() == http::field::set_cookie) {
        reply.set_cookies.emplace_back(field.value());
        keep_cookie(reply.set_cookies.back());
      }
    return reply;
  }

  // Page load and login; the anti-forgery token as scraped.
  std::string login(const std::string& username = "demo", const std::string& password = "demo") {
    // The page comes first because its reply brings the cookies and the token that api() sends
    // later. If it cannot be loaded, the result is an empty string and no login is sent.
    std::optional<Reply> page = send(http::verb::get, "/");
    if (!page) return {};
    std::string marker = "name=\"csrf\" content=\"";
    size_t at = page->body.find(marker);
    // Takes the 32 characters that follow the marker; a page without the marker leaves the token
    // empty.
    csrf_ = at == std::string::npos ? "" : page->body.substr(at + marker.size(), 32);
    // The reply is not looked at: the return value tells that the page was read, not that the
    // credentials were accepted.
    send(http::verb::post, "/api/auth/login", {{"Content-Type", "application/json; charset=UTF-8"}},
         json{{"username", username}, {"password", password}}.dump());
    return csrf_;
  }

  // Sends the token kept by the last login(). Before any login that is an empty X-CSRF-Token
  // header.
  std::optional<Reply> api(http::verb method, const std::string& target, const std::string& body = {}) {
    return send(method, target,
                {{"Content-Type", "application/json; charset=UTF-8"}, {"X-CSRF-Token", csrf_}}, body);
  }

  // Joins the pairs as "a=1; b=2". The map sorts by name, so the text is the same for the same
  // cookies, and tests can compare it with what the simulator recorded.
  std::string cookie_header() const {
    std::string header;
    for (const auto& [name, value] : cookies_) header += (header.empty() ? "" : "; ") + name + "=" + value;
    return header;
  }
  // Returned by reference so that a test can alter a cookie between requests, as the balancer test
  // does with dx-lb.
  std::map<std::string, std::string>& cookies() { return cookies_; }

 private:
  // For "dx-lb=node-b; Path=/; HttpOnly" the pair is "dx-lb=node-b", split at the first "=".
  // Without a ";" the whole text is the pair, and without a "=" nothing is stored. Attributes are
  // not applied.
  void keep_cookie(std::string_view set_cookie) {
    std::string_view pair = set_cookie.substr(0, set_cookie.find(';'));
    size_t equals = pair.find('=');
    if (equals != std::string_view::npos)
      cookies_[std::string(pair.substr(0, equals))] = pair.substr(equals + 1);
  }

  uint16_t port_;
  // Declared before stream_, which is built on it and so has to be destroyed first.
  asio::io_context io_;
  std::optional<beast::tcp_stream> stream_;  // connected on first use, again after a failure
  // A member rather than a local because a read may take in bytes beyond the current reply, which
  // the next read on the same connection needs.
  beast::flat_buffer buffer_;
  std::map<std::string, std::string> cookies_;
  std::string csrf_;
};

// The push channel as the terminal opens it.
class Channel {
 public:
  // Empty error text on success.
  std::string open(uint16_t port, const std::string& cookie_header, const std::string& base_path = "") {
    beast::error_code ec;
    ws_.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    if (ec) return ec.message();
    // The decorator adds the Cookie header to the upgrade request, so it has to be set before the
    // handshake. It captures its own copy of the text.
    ws_.set_option(websocket::stream_base::decorator([cookie_header](websocket::request_type& request) {
      request.set(http::field::cookie, cookie_header);
    }));
    bool done = false;
    // The handshake completes with an error when the server answers with anything but the protocol
    // switch, so a refused upgrade, such as a 502, comes back from open() as error text.
    ws_.async_handshake(
        response_, "127.0.0.1:" + std::to_string(port),
        base_path + "/client/connector?X-Atmosphere-tracking-id=0&X-Atmosphere-Transport=websocket",
        [&](beast::error_code error) {
          ec = error;
          done = true;
        });
    if (!run_bounded(io_, ws_.next_layer().socket(), done)) return "timed out";
    return ec ? ec.message() : "";
  }

  // The next text frame; absent on close, error or time-out (error() says which).
  std::optional<std::string> read(std::chrono::milliseconds bound = kBound) {
    beast::flat_buffer buffer;
    bool done = false;
    ws_.async_read(buffer, [&](beast::error_code error, size_t) {
      error_ = error;
      done = true;
    });
    // A time-out closes the socket, so the channel is finished afterwards. error_ is assigned
    // here, after the aborted read's handler has stored its own error, so that error() reports the
    // time-out.
    if (!run_bounded(io_, ws_.next_layer().socket(), done, bound)) {
      error_ = asio::error::timed_out;
      return std::nullopt;
    }
    if (error_) return std::nullopt;
    return beast::buffers_to_string(buffer.data());
  }

  // Reads frames until one carries a message of that type (for that
  // account, when one is named); its envelope.
  std::optional<json> read_until(std::string_view type, std::string_view account = "") {
    // Frames passed over are consumed, and so is the rest of the frame that holds the match. Tests
    // must therefore ask for messages in the order they are pushed. The bound applies to each
    // frame, not to the whole search.
    while (std::optional<std::string> frame = read())
      for (const json& message : split(*frame))
        if (message.value("type", "") == type && (account.empty() || message["accountId"] == account))
          return message;
    return std::nullopt;
  }

  // Starts the closing handshake and waits for the other side's close frame; the outcome is
  // ignored.
  void close() {
    bool done = false;
    ws_.async_close(websocket::close_code::normal, [&](beast::error_code) { done = true; });
    run_bounded(io_, ws_.next_layer().socket(), done);
  }

  // The outcome of the last read; open() and close() leave it as it was.
  beast::error_code error() const { return error_; }
  const websocket::response_type& response() const { return response_; }

  // The JSON messages of a frame, each read as "{len}|{json}" by its length;
  // a JSON piece its length cuts fails the test. The tracking id (not JSON,
  // followed by a lone "|") is passed over.
  static std::vector<json> split(std::string_view frame) {
    // For "2|{}2|{}" the first bar is at 1 and the length is 2, so "{}" is taken and "2|{}"
    // remains for the next round. Lengths are applied in bytes, which assumes ASCII text, where
    // bytes and UTF-16 units agree.
    std::vector<json> messages;
    while (!frame.empty()) {
      if (frame.starts_with('|')) {
        frame.remove_prefix(1);
        continue;
      }
      size_t bar = frame.find('|');
      size_t length = 0;
      // With no bar, `bar` is npos; the min keeps the end pointer inside the frame until the next
      // line rejects the case.
      auto [end, error] = std::from_chars(frame.data(), frame.data() + std::min(bar, frame.size()), length);
      // The digits must reach exactly to the bar, so "1x|" is refused as well as a missing number.
      if (bar == std::string_view::npos || error != std::errc() || end != frame.data() + bar) {
        ADD_FAILURE() << "no length prefix: " << frame;
        // Without a length there is no telling where the next message begins, so reading stops and
        // the messages found so far are returned.
        break;
      }
      std::string_view text = frame.substr(bar + 1, length);
      // substr shortens a length that runs past the end by itself, but remove_prefix must not be
      // given more than the size, hence the min.
      frame.remove_prefix(std::min(frame.size(), bar + 1 + length));
      if (!text.starts_with('{')) continue;
      // Parsing without exceptions turns broken JSON into a discarded value, which is not an
      // object and so fails the check below.
      json message = json::parse(text, nullptr, false);
      EXPECT_TRUE(message.is_object()) << "cut message: " << text;
      if (message.is_object()) messages.push_back(message);
    }
    return messages;
  }

 private:
  asio::io_context io_;
  // Built on io_, so it must stay declared after it.
  websocket::stream<beast::tcp_stream> ws_{io_};
  websocket::response_type response_;
  beast::error_code error_;
};

// Flattens frames into one list of types, so messages sent one to a frame and messages sharing a
// frame compare alike.
std::vector<std::string> types_in(const std::vector<std::string>& frames) {
  std::vector<std::string> types;
  for (const std::string& frame : frames)
    for (const json& message : Channel::split(frame)) types.push_back(message["type"]);
  return types;
}

// Gives each test its own simulator on its own port. Members are destroyed in reverse order, so
// the channel and the browser go before the simulator they talk to.
class DxTradeSimTest : public ::testing::Test {
 protected:
  void SetUp() override { start({}); }

  void start(DxSimOptions options) {
    // Overrides whatever the caller passed. The tests compare exact prices, such as the next quote
    // after set_price having an ask of 10.5.
    options.market_tick = std::chrono::milliseconds(0);
    auto started = DxTradeSim::start(std::move(options));
    ASSERT_TRUE(started) << started.error().display();
    sim = std::move(*started);
    // The port is known only once the simulator has started.
    browser.emplace(sim->port());
  }

  // A logged-in browser with an open channel whose opening push was read.
  void connect() {
    // An ASSERT in this helper ends the helper, not the test that called it.
    ASSERT_EQ(browser->login().size(), 32u);
    ASSERT_EQ(channel.open(sim->port(), browser->cookie_header()), "");
    ASSERT_TRUE(channel.read_until("ORDERS"));
  }

  std::unique_ptr<DxTradeSim> sim;
  std::optional<Browser> browser;
  Channel channel;
};

// The page sets dx-lb twice with different values; the browser ends up with the later one, node-b,
// which the REST test shows to be the node that knows the session.
TEST_F(DxTradeSimTest, LoginPageCarriesTheTokenAndCookies) {
  std::optional<Reply> page = browser->send(http::verb::get, "/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200u);
  EXPECT_NE(page->body.find("<meta name=\"csrf\" content=\"" + sim->csrf_token() + "\">"), std::string::npos);
  ASSERT_EQ(page->set_cookies.size(), 4u);
  EXPECT_EQ(page->set_cookies[2], "dx-lb=node-a; Path=/");
  EXPECT_EQ(page->set_cookies[3], "dx-lb=node-b; Path=/; HttpOnly");

  // Knobs act on the running simulator, so the same browser gets a page without the token on its
  // next load.
  sim->update_knobs([](DxSimKnobs& knobs) { knobs.serve_csrf = false; });
  page = browser->send(http::verb::get, "/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->body.find("name=\"csrf\""), std::string::npos);
}

// A wrong password is answered with 200 and successful=false, while a body that is incomplete or
// not JSON gets 400. A null `successful` marks the cases whose reply body is not examined.
TEST_F(DxTradeSimTest, LoginChecksTheCredentials) {
  browser->send(http::verb::get, "/");
  const struct {
    std::string body;
    unsigned status;
    json successful;
  } cases[] = {
      {R"({"password":"demo","username":"demo"})", 200, true},
      {R"({"password":"wrong","username":"demo"})", 200, false},
      {R"({"username":"demo"})", 400, nullptr},
      {"username=demo", 400, nullptr},
  };
  for (const auto& c : cases) {
    std::optional<Reply> reply = browser->send(http::verb::post, "/api/auth/login", {}, c.body);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status) << c.body;
    if (c.successful.is_null()) continue;
    EXPECT_EQ(json::parse(reply->body)["loginInfoTO"]["successful"], c.successful) << c.body;
    EXPECT_EQ(reply->set_cookies.size(), c.successful == true ? 2u : 0u);
  }
  // The refused logins set no cookies, so the session from the first case is still the one held.
  EXPECT_EQ(browser->cookies()["JSESSIONID"], sim->session_id());
}

TEST_F(DxTradeSimTest, RecordsHeadersInTheOrderReceived) {
  Headers headers = {{"Content-Type", "application/json; charset=UTF-8"},
                     {"Accept", "*/*"},
                     {"X-Requested-With", "XMLHttpRequest"},
                     {"Sec-CH-UA-Platform", "\"Linux\""},
                     {"Origin", sim->base_url()}};
  // This browser has not loaded the page, so it holds no cookies and no Cookie header appears in
  // the list below.
  browser->send(http::verb::post, "/api/auth/login?x=a%20b+c", headers,
                R"({"password":"demo","username":"demo"})");
  std::optional<DxSimRequest> request = sim->wait_for_request("POST", "/api/auth/login");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->header_names(),
            (std::vector<std::string>{"Host", "Content-Type", "Accept", "X-Requested-With",
                                      "Sec-CH-UA-Platform", "Origin", "Content-Length"}));
  // Lookup ignores case, while header_names() keeps the spelling that was sent.
  EXPECT_EQ(request->header("sec-ch-ua-platform"), "\"Linux\"");
  // Both "%20" and "+" are decoded to a space; a parameter that was not sent is nullopt rather
  // than empty.
  EXPECT_EQ(request->query("x"), "a b c");
  EXPECT_EQ(request->query("y"), std::nullopt);
  EXPECT_EQ(request->body, R"({"password":"demo","username":"demo"})");
}

TEST_F(DxTradeSimTest, RestNeedsTheSessionTheBalancerNodeAndTheToken) {
  // The token is empty here too, yet the answer is 401 and not 403: the session is checked before
  // the token.
  EXPECT_EQ(browser->api(http::verb::get, "/api/suggest?text=AA")->status, 401u) << "not logged in";
  browser->login();
  EXPECT_EQ(browser->api(http::verb::get, "/api/suggest?text=AA")->status, 200u);

  Headers wrong_token = {{"X-CSRF-Token", "nope"}};
  // Uses send() instead of api() to choose the token itself. The cookies are valid, so the 403 is
  // due to the token alone.
  EXPECT_EQ(browser->send(http::verb::get, "/api/suggest?text=AA", wrong_token)->status, 403u);
  // The earlier of the two balancer cookies routes to a node without the session.
  browser->cookies()["dx-lb"] = "node-a";
  EXPECT_EQ(browser->api(http::verb::get, "/api/suggest?text=AA")->status, 401u);
  // Put back, or the next two requests would end in 401 before their paths were judged.
  browser->cookies()["dx-lb"] = "node-b";

  EXPECT_EQ(browser->api(http::verb::get, "/api/orders/single")->status, 405u);
  EXPECT_EQ(browser->api(http::verb::get, "/api/nothing")->status, 404u);
}

TEST_F(DxTradeSimTest, ChannelOpensWithTheTrackingIdThenTheAccountState) {
  EXPECT_NE(channel.open(sim->port(), ""), "") << "the channel needs a session";
  browser->login();
  Channel open;
  ASSERT_EQ(open.open(sim->port(), browser->cookie_header()), "");
  std::optional<std::string> first = open.read();
  ASSERT_TRUE(first);
  // "36|" is 3 characters, the id 36 and the closing bar 1, which makes 40.
  EXPECT_TRUE(first->starts_with("36|") && first->ends_with("|") && first->size() == 40) << *first;

  std::vector<std::string> frames;
  // Stops at six frames or at the first failed read, so a short push fails the comparison below
  // instead of looping.
  while (frames.size() < 6)
    if (auto frame = open.read())
      frames.push_back(*frame);
    else
      break;
  EXPECT_EQ(types_in(frames),
            (std::vector<std::string>{"INSTRUMENTS", "ACCOUNTS", "SHORT_LOCATE_DESTINATIONS",
                                      "ACCOUNT_METRICS", "POSITIONS", "ORDERS"}));
  json accounts = Channel::split(frames[1])[0]["body"];
  EXPECT_EQ(accounts["currentAccount"]["id"], sim->current_account());
  EXPECT_EQ(accounts["availableAccounts"].size(), 3u);
  EXPECT_EQ(accounts["availableAccounts"][2]["paperMoney"], false);
  EXPECT_EQ(Channel::split(frames[4])[0]["body"], sim->positions_json(sim->current_account()));

  // The simulator's record may lag behind what the client has read; waiting for the last frame
  // makes the count of 7 (the tracking id and six messages) reliable.
  ASSERT_TRUE(sim->wait_for_frame([&](const DxSimFrame& frame) { return frame.text == frames.back(); }));
  std::vector<DxSimFrame> recorded = sim->frames();
  ASSERT_EQ(recorded.size(), 7u);
  EXPECT_EQ(recorded[0].text, *first);
  EXPECT_EQ(recorded[1].message_types, std::vector<std::string>{"INSTRUMENTS"});
  EXPECT_EQ(sim->open_websockets(), 1u);

  std::vector<DxSimRequest> requests = sim->requests();
  // The refused upgrade is recorded earlier; the successful one is the last request made.
  const DxSimRequest& upgrade = requests.back();
  EXPECT_EQ(upgrade.path(), "/client/connector");
  EXPECT_EQ(upgrade.query("X-Atmosphere-tracking-id"), "0");
  EXPECT_EQ(upgrade.header("Cookie"), browser->cookie_header());
}

// A buy with its limit far below the market rests first and fills when the price is moved down to
// it, so the test controls the moment of the fill.
TEST_F(DxTradeSimTest, OrdersAndTheirFillsArePushed) {
  connect();
  std::string account = sim->current_account();
  json order = {{"accountId", account},
                {"directExchange", false},
                {"legs", {{{"positionEffect", "OPENING"}, {"ratioQuantity", 1}, {"symbol", "MSFT"}}}},
                {"limitPrice", 1.0},
                {"orderSide", "BUY"},
                {"orderType", "LIMIT"},
                {"quantity", 5},
                {"requestId", "gwt-uid-4242-abc"},
                {"timeInForce", "GTC"}};
  EXPECT_EQ(browser->api(http::verb::post, "/api/prospectiveMetrics/orders/single", order.dump())->status,
            200u);
  std::optional<Reply> placed = browser->api(http::verb::post, "/api/orders/single", order.dump());
  ASSERT_TRUE(placed);
  ASSERT_EQ(placed->status, 200u) << placed->body;
  std::optional<json> resting = channel.read_until("ORDERS", account);
  ASSERT_TRUE(resting);
  EXPECT_EQ(resting->at("accountId"), account);
  EXPECT_EQ(resting->at("body").back()["status"], "WORKING");
  EXPECT_EQ(resting->at("body").back()["clientOrderId"], "gwt-uid-4242-abc");

  // Other accounts' resting orders may fill too; their pushes carry their own ids.
  sim->set_price("MSFT", 0.98, 0.99);
  // The ask of 0.99 is at or below the limit of 1.0, so the order fills, and at 0.99 rather than
  // at the limit. POSITIONS and ACCOUNT_METRICS follow in that order.
  std::optional<json> filled = channel.read_until("ORDERS", account);
  ASSERT_TRUE(filled);
  EXPECT_EQ(filled->at("body").back()["status"], "COMPLETED");
  EXPECT_EQ(filled->at("body").back()["averagePrice"], 0.99);
  ASSERT_TRUE(channel.read_until("POSITIONS", account));
  ASSERT_TRUE(channel.read_until("ACCOUNT_METRICS", account));

  std::string id = filled->at("body").back()["orderChainId"].dump();
  std::optional<Reply> cancel =
      browser->api(http::verb::delete_, "/api/orders/cancel?accountId=" + account + "&orderChainId=" + id);
  EXPECT_EQ(cancel->status, 400u) << "a filled order cannot be cancelled";
}

TEST_F(DxTradeSimTest, AccountSwitchIsAnnouncedOnTheChannel) {
  connect();
  std::optional<Reply> reply = browser->api(http::verb::post, "/api/accounts/switch?accountId=P1002");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200u);
  EXPECT_EQ(reply->set_cookies, std::vector<std::string>{"DXT_ACCOUNT=P1002; Path=/"});
  // The announcement precedes the new account's data, so the next ORDERS belongs to P1002.
  std::optional<json> switched = channel.read_until("ACCOUNT_SWITCHED");
  ASSERT_TRUE(switched);
  EXPECT_EQ(switched->at("body"), (json{{"accountId", "P1002"}}));
  std::optional<json> orders = channel.read_until("ORDERS");
  ASSERT_TRUE(orders);
  EXPECT_EQ(orders->at("accountId"), "P1002");
  EXPECT_EQ(sim->current_account(), "P1002");

  EXPECT_EQ(browser->api(http::verb::post, "/api/accounts/switch?accountId=nope")->status, 404u);
}

TEST_F(DxTradeSimTest, MarketDataSubscriptionStartsQuotes) {
  connect();
  EXPECT_EQ(
      browser->api(http::verb::put, "/api/marketdata", R"({"symbolsToAdd":["AAPL"],"symbolsToRemove":[]})")
          ->status,
      200u);
  std::optional<json> quote = channel.read_until("QUOTE");
  ASSERT_TRUE(quote);
  EXPECT_EQ(quote->at("body")[0]["symbol"], "AAPL");
  EXPECT_TRUE(quote->at("body")[0]["bid"].is_number());
  EXPECT_TRUE(channel.read_until("SUMMARY"));

  sim->set_price("AAPL", 10.0, 10.5);
  quote = channel.read_until("QUOTE");
  ASSERT_TRUE(quote);
  EXPECT_EQ(quote->at("body")[0]["ask"], 10.5);
}

TEST_F(DxTradeSimTest, FailAndDelayKnobsApplyToAPath) {
  browser->login();
  sim->fail_path("/api/suggest", 503, "maintenance");
  std::optional<Reply> failed = browser->api(http::verb::get, "/api/suggest?text=A");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 503u);
  EXPECT_EQ(failed->body, "maintenance");

  // The 503 set above would otherwise still apply to the path.
  sim->clear_faults();
  sim->delay_path("/api/suggest", std::chrono::milliseconds(300));
  auto started = std::chrono::steady_clock::now();
  std::optional<Reply> delayed = browser->api(http::verb::get, "/api/suggest?text=A");
  ASSERT_TRUE(delayed);
  EXPECT_EQ(delayed->status, 200u);
  // Only a lower bound is checked, so a slow machine cannot fail the test.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));

  sim->fail_path("/client/connector", 502);
  EXPECT_NE(channel.open(sim->port(), browser->cookie_header()), "");
}

TEST_F(DxTradeSimTest, ChannelKnobsShapeTheOpeningPush) {
  browser->login();
  // Set before the channel opens, since the opening push is sent on connecting.
  sim->update_knobs([](DxSimKnobs& knobs) {
    knobs.send_accounts = false;
    knobs.coalesce_messages = true;
  });
  ASSERT_EQ(channel.open(sim->port(), browser->cookie_header()), "");
  ASSERT_TRUE(channel.read());  // tracking id
  std::optional<std::string> push = channel.read();
  ASSERT_TRUE(push);
  EXPECT_EQ(types_in({*push}), (std::vector<std::string>{"INSTRUMENTS", "SHORT_LOCATE_DESTINATIONS",
                                                         "ACCOUNT_METRICS", "POSITIONS", "ORDERS"}));

  sim->update_knobs([](DxSimKnobs& knobs) {
    knobs.coalesce_messages = false;
    knobs.undecodable_pieces = true;
  });
  sim->push("ACCOUNT_SWITCHED", "P1001", {{"accountId", "P1001"}});
  std::vector<std::string> frames;
  // Raw read() is used because split() would fail the test on the cut piece. A missing frame
  // becomes an empty string and shows up in the comparisons.
  for (int i = 0; i < 3; ++i) frames.push_back(channel.read().value_or(""));
  // Two pieces in one frame: "X" with length 1, then an 11-character object that has no type.
  EXPECT_EQ(frames[0], R"(1|X11|{"body":{}})");
  // The length 12 matches the text; it is the JSON itself that breaks off.
  EXPECT_EQ(frames[1], R"(12|{"type":"ORD)");
  EXPECT_EQ(frames[2], R"(76|{"accountId":"P1001","body":{"accountId":"P1001"},"type":"ACCOUNT_SWITCHED"})");
}

TEST_F(DxTradeSimTest, ChannelsCanBeClosedOrDropped) {
  connect();
  sim->close_websockets();
  // No message has this type, so the call reads everything until the channel ends.
  EXPECT_FALSE(channel.read_until("never"));
  EXPECT_EQ(channel.error(), websocket::error::closed);
  EXPECT_TRUE(sim->wait_for_open_websockets(0));

  Channel second;
  ASSERT_EQ(second.open(sim->port(), browser->cookie_header()), "");
  // The simulator may count the channel slightly after the client's handshake returns; dropping
  // earlier could miss it.
  ASSERT_TRUE(sim->wait_for_open_websockets(1));
  sim->drop_websockets();
  EXPECT_FALSE(second.read_until("never"));
  EXPECT_NE(second.error(), websocket::error::closed) << "no close frame when dropped";
  EXPECT_NE(second.error(), asio::error::timed_out);
  // Beast answered the simulator's close of the first channel by itself; such an answer is not
  // counted, unlike the close the third channel starts.
  EXPECT_EQ(sim->client_close_frames(), 0u);

  Channel third;
  ASSERT_EQ(third.open(sim->port(), browser->cookie_header()), "");
  third.close();
  EXPECT_TRUE(sim->wait_for_client_close_frames(1));
  EXPECT_TRUE(sim->wait_for_open_websockets(0));
}

TEST_F(DxTradeSimTest, QuoteStreamNumbersItsPrices) {
  connect();
  // Quote n has bid n and ask n + 0.5, for example 7 and 7.5, so a lost, repeated or reordered
  // quote is noticed at once. At 2000 a second the 40 quotes span about 20 ms.
  sim->start_quote_stream({.symbol = "SPY", .per_second = 2000, .count = 40});
  for (uint64_t n = 1; n <= 40; ++n) {
    std::optional<json> quote = channel.read_until("QUOTE");
    ASSERT_TRUE(quote) << n;
    json item = quote->at("body")[0];
    EXPECT_EQ(item["symbol"], "SPY");
    EXPECT_EQ(item["bid"], static_cast<double>(n));
    EXPECT_EQ(item["ask"], n + 0.5);
  }
  EXPECT_EQ(sim->quote_stream_sent(), 40u);
  EXPECT_TRUE(sim->quote_stream_send_time(40));
  // Quotes are numbered from 1, so 40 is the last one with a send time.
  EXPECT_FALSE(sim->quote_stream_send_time(41));
}

TEST(DxTradeSimBasePathTest, ServesEverythingBelowTheBasePath) {
  DxSimOptions options;
  options.base_path = "/x";
  options.market_tick = std::chrono::milliseconds(0);
  auto sim = DxTradeSim::start(options);
  ASSERT_TRUE(sim);
  EXPECT_EQ((*sim)->base_url(), "http://127.0.0.1:" + std::to_string((*sim)->port()) + "/x");
  Browser browser((*sim)->port());
  EXPECT_EQ(browser.send(http::verb::get, "/")->status, 404u);
  EXPECT_EQ(browser.send(http::verb::get, "/x")->status, 200u);
  EXPECT_EQ(
      browser.send(http::verb::post, "/x/api/auth/login", {}, R"({"password":"demo","username":"demo"})")
          ->status,
      200u);
  Channel channel;
  EXPECT_EQ(channel.open((*sim)->port(), browser.cookie_header(), "/x"), "");
  // The recorded path leaves out the base path, so tests can look for the same paths with or
  // without one.
  EXPECT_TRUE((*sim)->wait_for_request("GET", "/client/connector"));

  options.base_path = "x/";
  EXPECT_FALSE(DxTradeSim::start(options));
}

}  // namespace
}  // namespace talvex::sim
