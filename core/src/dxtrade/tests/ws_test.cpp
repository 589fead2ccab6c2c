// The push channel against the simulator: the upgrade request, the initial
// state, and the reader thread.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "auth.h"
#include "sim_fixture.h"
#include "ws.h"

namespace talvex::dxtrade {
namespace {

using namespace std::chrono_literals;
using fixture::demo_login;
using fixture::start_sim;

TEST(ChannelAddress, MapsTheBaseUrl) {
  struct Case {
    std::string base_url;
    bool tls;
    std::string host_header, host, port, path;
  };
  // Without a port in the URL, https gives 443. An IPv6 host keeps its brackets in the Host header
  // but loses them in the host to connect to.
  for (const auto& c : std::vector<Case>{
           {"https://trade.example.com", true, "trade.example.com", "trade.example.com", "443", ""},
           {"http://127.0.0.1:8080", false, "127.0.0.1:8080", "127.0.0.1", "8080", ""},
           {"https://host.example:9443/x", true, "host.example:9443", "host.example", "9443", "/x"},
           {"http://[::1]:81/a/b", false, "[::1]:81", "::1", "81", "/a/b"},
       }) {
    auto address = ws::channel_address(c.base_url);
    ASSERT_TRUE(address) << c.base_url;
    // Cutting the case's own path off the target leaves the part that must be the same for every
    // base URL.
    std::string query = address->target.substr(c.path.size());
    EXPECT_EQ(address->tls, c.tls) << c.base_url;
    EXPECT_EQ(address->host_header, c.host_header) << c.base_url;
    EXPECT_EQ(address->host, c.host) << c.base_url;
    EXPECT_EQ(address->port, c.port) << c.base_url;
    EXPECT_EQ(address->target.substr(0, c.path.size()), c.path) << c.base_url;
    EXPECT_EQ(query,
              "/client/connector?X-Atmosphere-tracking-id=0&X-Atmosphere-Framework=2.3.2-javascript"
              "&X-Atmosphere-Transport=websocket&X-Atmosphere-TrackMessageSize=true"
              "&Content-Type=text%2Fx-gwt-rpc%3B+charset%3DUTF-8&X-atmo-protocol=true&sessionState=dx-new"
              "&guest-mode=false");
    std::string scheme = c.tls ? "wss://" : "ws://";
    EXPECT_EQ(address->url, scheme + c.host_header + c.path + query) << c.base_url;
  }
  // In turn: no scheme, a scheme other than http or https, an empty host, and an IPv6 bracket that
  // is never closed.
  for (std::string_view bad : {"trade.example.com", "ftp://host", "http://", "http://[::1"}) {
    auto address = ws::channel_address(bad);
    ASSERT_FALSE(address) << bad;
    EXPECT_EQ(address.error().kind(), ErrorKind::WebSocketError);
    EXPECT_TRUE(address.error().message().starts_with("Failed to build WS request: "))
        << address.error().message();
  }
}

// A logged-in session on a simulator, ready to open channels.
class ChannelTest : public ::testing::Test {
 protected:
  // Must run before open(), which needs the simulator's address and the cookies that the login
  // puts in the jar.
  void start(sim::DxSimOptions options = {}) {
    sim_ = start_sim(std::move(options));
    ASSERT_TRUE(sim_);
    auto client = http::Client::create();
    ASSERT_TRUE(client);
    client_ = std::move(*client);
    auto token = auth::log_in(*client_, sim_->base_url(), demo_login(), jar_);
    ASSERT_TRUE(token) << token.error().display();
  }

  // A failed handshake is recorded as a test failure and an empty Handshake comes back, so the
  // caller's own checks still run.
  ws::Handshake open() {
    auto handshake = ws::handshake(sim_->base_url(), jar_.to_header_string());
    EXPECT_TRUE(handshake) << handshake.error().display();
    return handshake ? std::move(*handshake) : ws::Handshake{};
  }

  // Starts the reader and returns the event queue.
  Receiver<BrokerEvent> start_reader(ws::Handshake& handshake) {
    // Only the channel moves into the streamer; the tracking id and the state stay with the
    // caller's handshake.
    ws::DxTradeStreamer streamer(std::move(handshake.channel));
    auto started = streamer.start();
    EXPECT_TRUE(started);
    // Nothing joins this thread. It ends by itself, either when the channel closes or when an
    // event can no longer be delivered to the receiver.
    started->thread.detach();
    return std::move(started->events);
  }

  // Members are destroyed in reverse order, so the client goes before the simulator it is
  // connected to.
  std::unique_ptr<sim::DxTradeSim> sim_;
  std::unique_ptr<http::Client> client_;
  CookieJar jar_;
};

TEST_F(ChannelTest, UpgradeSendsTheBrowserHeadersInOrder) {
  sim::DxSimOptions options;
  // With a base path set, the test also shows that the path is put in front of the connector's own
  // path.
  options.base_path = "/x";
  start(std::move(options));
  auto handshake = open();
  auto upgrade = fixture::last_request(*sim_, "GET", "/x/client/connector");
  ASSERT_TRUE(upgrade);
  auto address = ws::channel_address(sim_->base_url());
  ASSERT_TRUE(address);
  EXPECT_EQ(upgrade->target, address->target);
  EXPECT_TRUE(upgrade->target.starts_with("/x/client/connector?X-Atmosphere-tracking-id=0&"));

  std::vector<std::string> names;
  for (const auto& header : upgrade->headers) names.push_back(header.first);
  // Compares the full list, so an added, missing or reordered header fails the test.
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "Cookie", "Origin", "Connection", "Upgrade",
                                             "Sec-WebSocket-Version", "Sec-WebSocket-Key"}));
  EXPECT_EQ(upgrade->header("Host"), fmt::format("127.0.0.1:{}", sim_->port()));
  EXPECT_EQ(upgrade->header("Cookie"), jar_.to_header_string());
  // The origin is expected to be the whole base URL, which here includes the "/x" path.
  EXPECT_EQ(upgrade->header("Origin"), sim_->base_url());
  EXPECT_EQ(upgrade->header("Connection"), "Upgrade");
  EXPECT_EQ(upgrade->header("Upgrade"), "websocket");
  EXPECT_EQ(upgrade->header("Sec-WebSocket-Version"), "13");
  EXPECT_EQ(upgrade->header("Sec-WebSocket-Key")->size(), 24u);  // 16 bytes in Base64
}

TEST_F(ChannelTest, InitialPhaseBuildsTheState) {
  start();
  auto handshake = open();
  // 36 characters is the length of a UUID written with its dashes.
  EXPECT_EQ(handshake.tracking_id.size(), 36u);
  ASSERT_TRUE(handshake.state.current_account);
  EXPECT_EQ(handshake.state.current_account->id, "P1001");
  EXPECT_EQ(handshake.state.accounts.size(), 3u);
  EXPECT_TRUE(handshake.state.metrics);
  EXPECT_FALSE(handshake.state.instruments.empty());
  EXPECT_FALSE(handshake.state.short_locate_destinations.empty());
}

TEST_F(ChannelTest, ChannelClosedDuringInitialPhaseStillSucceeds) {
  sim::DxSimOptions options;
  // Holds the accounts back for three seconds, which gives the closer thread time to cut the
  // channel before they arrive.
  options.knobs.accounts_delay = 3s;
  start(std::move(options));
  // The handshake below blocks this thread, so the close has to come from another one. The jthread
  // joins when the test body ends, while sim_ still exists.
  std::jthread closer([&] {
    if (sim_->wait_for_open_websockets(1)) sim_->close_websockets();
  });
  auto started = std::chrono::steady_clock::now();
  auto handshake = ws::handshake(sim_->base_url(), jar_.to_header_string());
  // A channel closed this early is not an error: the handshake returns what it had gathered, here
  // a tracking id but no current account.
  ASSERT_TRUE(handshake) << handshake.error().display();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_EQ(handshake->tracking_id.size(), 36u);
  EXPECT_FALSE(handshake->state.current_account);
  // The reader of a dead channel ends at its first read.
  auto events = start_reader(*handshake);
  // Disconnected means the sending side is gone; a reader that was merely quiet would give Empty.
  EXPECT_EQ(events.recv_for(10s).error(), RecvError::Disconnected);
}

TEST_F(ChannelTest, ReaderDeliversFramesInOrderAndHeartbeatsWhenQuiet) {
  start();
  auto handshake = open();
  auto events = start_reader(handshake);
  // Prefixes a message with its length in bytes and a bar: {"a":1} becomes 7|{"a":1}.
  auto piece = [](std::string_view json) { return fmt::format("{}|{}", json.size(), json); };
  // All three messages go out in one push, so the reader has to split them by their length
  // prefixes.
  sim_->push_raw(
      piece(R"({"type":"ACCOUNT_SWITCHED","body":{"accountId":"P1002"}})") +
      piece(R"({"type":"QUOTE","body":[{"symbol":"AAPL","bid":1.5,"ask":1.6},{"symbol":"MSFT","bid":2}]})") +
      piece(R"({"type":"ACCOUNT_METRICS","accountId":"P1002","body":{"allMetrics":{"equity":7}}})"));
  std::vector<size_t> kinds;
  // Three messages make four events, because the QUOTE message carries two symbols and each
  // becomes an event of its own.
  for (int i = 0; i < 4; ++i) {
    auto event = events.recv_for(10s);
    ASSERT_TRUE(event) << "event " << i;
    kinds.push_back(event->index());
    if (i == 1) {
      EXPECT_EQ(std::get<QuoteUpdated>(*event).quote.symbol, "AAPL");
    }
  }
  // These are positions in the BrokerEvent variant: the account switch, two quotes, then the
  // metrics. Reordering the variant's alternatives changes the numbers.
  EXPECT_EQ(kinds, (std::vector<size_t>{1, 6, 6, 2}));
  // Five quiet seconds later: a heartbeat.
  auto heartbeat = events.recv_for(15s);
  ASSERT_TRUE(heartbeat);
  EXPECT_TRUE(std::holds_alternative<Heartbeat>(*heartbeat));
}

// The reader learns that the receiver is gone only when it tries to deliver something. The inner
// block destroys the queue at once, and on a quiet market the next thing to deliver is a
// heartbeat, hence the long wait.
TEST_F(ChannelTest, ReaderClosesTheChannelOnceTheReceiverIsGone) {
  start();
  auto handshake = open();
  { auto events = start_reader(handshake); }
  // The next heartbeat cannot be delivered: the reader sends a close frame.
  EXPECT_TRUE(sim_->wait_for_client_close_frames(1, 20s));
  EXPECT_TRUE(sim_->wait_for_open_websockets(0, 10s));
}

TEST_F(ChannelTest, ReaderEndsWhenThePlatformDropsTheChannel) {
  start();
  auto handshake = open();
  auto events = start_reader(handshake);
  // Events may already be queued at this point, so the loop below drains them before it can see
  // the disconnect.
  sim_->drop_websockets();
  auto end = std::chrono::steady_clock::now() + 20s;
  std::expected<BrokerEvent, RecvError> event;
  // Goes on after an event and after a second without one (Empty), and stops at any other error.
  // The deadline keeps a reader that never ends from hanging the test; the last result is then not
  // Disconnected and the checks below fail.
  do {
    event = events.recv_for(1s);
  } while ((event || event.error() == RecvError::Empty) && std::chrono::steady_clock::now() < end);
  ASSERT_FALSE(event);
  EXPECT_EQ(event.error(), RecvError::Disconnected);
}

TEST(Handshake, RefusedConnectionIsAWebSocketError) {
  auto sim = start_sim();
  ASSERT_TRUE(sim);
  // The address is copied while the simulator is alive. After the reset nothing listens on that
  // port, so the connection is refused.
  std::string base_url = sim->base_url();
  sim.reset();
  auto handshake = ws::handshake(base_url, "");
  ASSERT_FALSE(handshake);
  EXPECT_EQ(handshake.error().kind(), ErrorKind::WebSocketError);
}

}  // namespace
}  // namespace talvex::dxtrade
