// The adapter against the TWS-protocol simulator on 127.0.0.1.

#include <poll.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/ranges.h>

#include "ibkr_types.h"
#include "session.h"
#include "talvex/diagnostics.h"
#include "talvex/ibkr.h"
#include "talvex/sim/tws_sim.h"
#include "tests/session_fixture.h"
#include "tick_rounding.h"
#include "tws/protocol.h"

namespace talvex::ibkr {
namespace {

using namespace std::chrono_literals;
using sim::TwsSim;
using sim::TwsSimConfig;
namespace in = tws::in;
namespace out = tws::out;
constexpr int64_t kRestingPermId = 880001;
const std::string kRestingKey = "880001";

// Collects the diagnostic lines for the life of a test.
class DiagnosticLines {
 public:
  DiagnosticLines() {
    set_diagnostic_sink([this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
      changed_.notify_all();
    });
  }
  ~DiagnosticLines() { set_diagnostic_sink({}); }

  bool wait_for(std::string_view line, std::chrono::milliseconds timeout = kWait) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return std::ranges::find(lines_, line) != lines_.end(); });
  }
  size_t count(std::string_view line) {
    std::lock_guard lock(mutex_);
    return static_cast<size_t>(std::ranges::count(lines_, line));
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

TwsSimConfig small_book() {
  TwsSimConfig config;
  config.accounts = {"DU111", "DU222", "U333"};
  config.contracts = {{265598, "AAPL", "STK", "NASDAQ", "USD", "APPLE INC", "APPLE INC", 0.01, "",
                       "20261215:0930-20261215:1600;20261216:CLOSED", 190.0},
                      {9, "AAPB", "STK", "NASDAQ", "USD", "", "GRANITE 2X AAPL", 0.01, "", "", 30.0}};
  config.positions = {
      {"DU111", 265598, "AAPL", -100, 12.5}, {"DU111", 9, "AAPB", 0, 30}, {"DU222", 265598, "AAPL", 7, 150}};
  config.summary = {
      {"DU111", "AccountType", "INDIVIDUAL", "", false}, {"DU111", "NetLiquidation", "1000.5", "USD", false},
      {"DU111", "BuyingPower", "4000", "USD", false},    {"DU111", "RealizedPnL", "5", "USD", true},
      {"DU111", "RealizedPnL", "7", "EUR", true},        {"DU222", "NetLiquidation", "99", "USD", false}};
  // Placed by this terminal (client id 2001) in an earlier run.
  sim::TwsSimOrder resting;
  resting.order_id = 7;
  resting.client_id = 2001;
  resting.perm_id = kRestingPermId;
  resting.account = "DU111";
  resting.con_id = 265598;
  resting.symbol = "AAPL";
  resting.action = "SSHORT";
  resting.quantity = 10;
  resting.limit_price = 250;
  resting.tif = "FOK";
  resting.status = "PreSubmitted";
  config.open_orders = {resting};
  config.pnl = {{"DU111", {1.5, 2.5, 3.5}}};
  config.pnl_interval = 100ms;
  config.next_order_id = 100;
  config.farm_notices = true;
  return config;
}

std::unique_ptr<TwsSim> start_sim(TwsSimConfig config = small_book()) {
  return start_test_sim(std::move(config));
}

std::vector<int> message_ids(const TwsSim& sim) {
  std::vector<int> ids;
  for (const auto& message : sim.received()) ids.push_back(message.id());
  return ids;
}

TEST(IbkrConnectTest, FailuresCarryAddressClientIdAndHint) {
  auto sim = start_sim();
  ASSERT_TRUE(sim);
  auto config = config_for(*sim);
  struct Case {
    void (TwsSim::*knob)(bool);
    std::string ending;
  };
  const std::string rejected =
      " — TWS/Gateway may have rejected the connection (duplicate client_id, or handshake failed). Check "
      "that TWS "
      "is running and API connections are enabled.";
  const Case cases[] = {
      {&TwsSim::set_refuse_connections,
       "Connection refused — is TWS/Gateway running and accepting API connections?"},
      {&TwsSim::set_reset_on_accept, rejected},
      {&TwsSim::set_close_after_handshake, rejected},
  };
  for (const auto& c : cases) {
    (sim.get()->*c.knob)(true);
    auto session = connect(config, fast_timing());
    (sim.get()->*c.knob)(false);
    ASSERT_FALSE(session.has_value()) << c.ending;
    const auto& text = session.error().display();
    EXPECT_EQ(session.error().kind(), ErrorKind::ConnectionError);
    EXPECT_EQ(text.rfind(fmt::format("connection error: Failed to connect to TWS/Gateway at {} (client_id=",
                                     sim->address()),
                         0),
              0u)
        << text;
    EXPECT_TRUE(text.ends_with(c.ending)) << text;
  }
}

TEST(IbkrConnectTest, NoManagedAccounts) {
  auto sim = start_sim();
  ASSERT_TRUE(sim);
  sim->set_no_managed_accounts(true);
  auto session = connect(config_for(*sim), fast_timing());
  ASSERT_FALSE(session.has_value());
  EXPECT_EQ(session.error().display(), "config error: No managed accounts returned by TWS");
}

// TWS sends an order's statuses to the client id that placed it, and
// cancels it only for that id: a reconnect presents the same one.
TEST(IbkrConnectTest, EveryConnectPresentsTheConfiguredClientId) {
  auto sim = start_sim();
  ASSERT_TRUE(sim);
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto session = connect(config_for(*sim), fast_timing());
    ASSERT_TRUE(session.has_value()) << session.error().display();
    session->handle->disconnect();
    session = {};
    ASSERT_TRUE(sim->wait_for_open_connections(0, kWait));
  }
  auto starts = sim->received(out::kStartApi);
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[0].field(2), "2001");
  EXPECT_EQ(starts[1].field(2), "2001");

  Config config;
  EXPECT_EQ(configured_client_id(config), 2001);
  config.broker.client_id = 17;
  EXPECT_EQ(configured_client_id(config), 17);
}

// Retrying cannot mend an address without a port: it is the settings.
TEST(IbkrConnectTest, AnAddressWithoutPortIsAConfigurationError) {
  Config config;
  config.broker.broker_type = BrokerType::Ibkr;
  config.broker.gateway_address = "localhost";
  auto session = connect(config, fast_timing());
  ASSERT_FALSE(session.has_value());
  EXPECT_EQ(session.error().display(),
            "config error: Failed to connect to TWS/Gateway at localhost (client_id=2001): invalid address "
            "\"localhost\": expected host:port");
}

TEST(IbkrConnectTest, DefaultsToTheLocalGatewayPort) {
  Config config;
  config.broker.broker_type = BrokerType::Ibkr;
  auto timing = fast_timing();
  timing.client.connect_timeout = 500ms;
  timing.client.handshake_timeout = 500ms;
  auto session = connect(config, timing);
  if (session) GTEST_SKIP() << "something answers on 127.0.0.1:4002";
  EXPECT_EQ(session.error().display().rfind(
                "connection error: Failed to connect to TWS/Gateway at 127.0.0.1:4002 (client_id=2001): ", 0),
            0u)
      << session.error().display();
}

TEST(IbkrConnectTest, SelectsTheConfiguredAccountWhenManaged) {
  auto sim = start_sim();
  ASSERT_TRUE(sim);
  struct Case {
    std::optional<std::string> configured;
    std::string selected;
  };
  const Case cases[] = {{std::nullopt, "DU111"}, {"DU222", "DU222"}, {"DU999", "DU111"}};
  size_t connects = 0;
  for (const auto& c : cases) {
    auto config = config_for(*sim);
    config.account.id = c.configured;
    auto session = connect(config, fast_timing());
    ASSERT_TRUE(session.has_value()) << session.error().display();
    ASSERT_TRUE(session->state.current_account);
    EXPECT_EQ(session->state.current_account->id, c.selected);
    ASSERT_EQ(session->state.accounts.size(), 3u);
    EXPECT_EQ(session->state.accounts[2].paper_money, false);
    auto pnl = sim->wait_for_message(out::kRequestPnl, kWait, ++connects);
    ASSERT_TRUE(pnl);
    EXPECT_EQ(pnl->field(2), c.selected);
  }
}

TEST(IbkrConnectTest, LiveAccountGuardStopsBeforeAnyFurtherRequest) {
  auto config_sim = small_book();
  config_sim.accounts = {"U333", "DU111"};
  auto sim = start_sim(config_sim);
  ASSERT_TRUE(sim);
  auto session = connect(config_for(*sim), fast_timing());
  ASSERT_FALSE(session.has_value());
  EXPECT_EQ(
      session.error().display(),
      "live account guard: account U333 is not a paper account (paperMoney=Some(false)). Set allow_live = "
      "true to trade on live accounts.");
  ASSERT_TRUE(sim->wait_for_open_connections(0, kWait));
  EXPECT_EQ(message_ids(*sim), (std::vector<int>{out::kStartApi, out::kRequestManagedAccounts}));

  auto config = config_for(*sim);
  config.account.allow_live = true;
  auto allowed = connect(config, fast_timing());
  ASSERT_TRUE(allowed.has_value()) << allowed.error().display();
  EXPECT_EQ(allowed->state.current_account->id, "U333");
}

TEST(IbkrConnectTest, InitialSnapshotsAreMappedIntoTheState) {
  auto sim = start_sim();
  ASSERT_TRUE(sim);
  auto session = connect(config_for(*sim), fast_timing());
  ASSERT_TRUE(session.has_value()) << session.error().display();
  const auto& state = session->state;

  // Only DU111's non-zero position; the short one costs |-100| × 12.5.
  ASSERT_EQ(state.positions.size(), 1u);
  Position expected_position;
  expected_position.uid = "DU111-265598";
  expected_position.accountId = "DU111";
  expected_position.positionKey = PositionKey{"265598", "AAPL"};
  expected_position.quantity = -100;
  expected_position.cost = 1250;
  expected_position.costBasis = 12.5;
  expected_position.symbol = "AAPL";
  EXPECT_EQ(state.positions[0], expected_position);

  ASSERT_EQ(state.orders.size(), 1u);
  EXPECT_EQ(state.orders[0].orderId, kRestingKey);  // the permanent id
  EXPECT_EQ(state.orders[0].orderChainId, kRestingKey);
  EXPECT_EQ(state.orders[0].orderCode, "7");  // the TWS order id
  EXPECT_EQ(state.orders[0].side, "SELL");
  EXPECT_EQ(state.orders[0].tif, "DAY");
  EXPECT_EQ(state.orders[0].status, "PENDING");
  EXPECT_EQ(state.orders[0].limitPrice, 250);

  ASSERT_TRUE(state.metrics);
  EXPECT_EQ(state.metrics->netLiquidation, 1000.5);
  EXPECT_EQ(state.metrics->stockBuyingPower, 4000);
  EXPECT_EQ(state.metrics->dayClosedPl, 7);  // the later ledger row wins
  EXPECT_EQ(state.metrics->equity, std::nullopt);

  // The summary subscription is cancelled once collected.
  auto requested = sim->received(out::kRequestAccountSummary);
  ASSERT_EQ(requested.size(), 1u);
  EXPECT_EQ(requested[0].field(3), "All");
  EXPECT_EQ(requested[0].field(4), std::string(account_summary_tags()));
  ASSERT_TRUE(sim->wait_for_message(out::kCancelAccountSummary, kWait));
  EXPECT_EQ(sim->received(out::kCancelAccountSummary)[0].field(2), requested[0].field(2));
}

TEST(IbkrConnectTest, EmptySnapshotsLeaveTheStateEmpty) {
  auto book = small_book();
  book.positions.clear();
  book.open_orders.clear();
  book.summary = {{"DU111", "AccountType", "INDIVIDUAL", "", false}};
  auto sim = start_sim(book);
  ASSERT_TRUE(sim);
  auto session = connect(config_for(*sim), fast_timing());
  ASSERT_TRUE(session.has_value()) << session.error().display();
  EXPECT_TRUE(session->state.positions.empty());
  EXPECT_TRUE(session->state.orders.empty());
  EXPECT_FALSE(session->state.metrics);
  EXPECT_TRUE(session->handle->serves_snapshots());
  EXPECT_EQ(session->handle->broker_type(), BrokerType::Ibkr);
}

class IbkrSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_ = start_sim();
    ASSERT_TRUE(sim_);
    auto session = connect(config_for(*sim_), fast_timing());
    ASSERT_TRUE(session.has_value()) << session.error().display();
    session_ = std::move(*session);
  }

  Receiver<BrokerEvent> start_streams() {
    auto started = session_.streamer->start();
    EXPECT_TRUE(started.has_value());
    session_.streamer.reset();
    started->thread.detach();
    return std::move(started->events);
  }

  const BrokerHandle& handle() { return *session_.handle; }

  DiagnosticLines diagnostics_;
  std::unique_ptr<TwsSim> sim_;
  BrokerSession session_;
};

TEST_F(IbkrSessionTest, OrderStreamJoinsStatusesAndOpenOrders) {
  auto events = start_streams();
  // A status for an order not yet seen as an open order produces nothing...
  sim_->push_order_status(55, "Submitted", 2, 8, 101.5);
  sim::TwsSimOrder order;
  order.order_id = 55;
  order.account = "DU222";
  order.symbol = "AAPL";
  order.con_id = 265598;
  order.quantity = 10;
  order.limit_price = 101;
  order.announce_status = false;
  // ...until its open order arrives, which carries that status.
  sim_->push_open_order(order);
  auto update = next_event<OrdersUpdated>(events);
  ASSERT_TRUE(update);
  EXPECT_EQ(update->account_id, "DU111");  // the account current at receipt
  ASSERT_EQ(update->orders.size(), 1u);
  EXPECT_EQ(update->orders[0].account, "DU222");
  EXPECT_EQ(update->orders[0].status, "WORKING");
  EXPECT_EQ(update->orders[0].filledQuantity, 2);
  EXPECT_EQ(update->orders[0].averagePrice, 101.5);

  // After switch_account, order events carry the new account.
  ASSERT_TRUE(handle().switch_account("DU222").has_value());
  sim_->push_order_status(55, "Filled", 10, 0, 101.2);
  update = next_event<OrdersUpdated>(events);
  ASSERT_TRUE(update);
  EXPECT_EQ(update->account_id, "DU222");
  EXPECT_EQ(update->orders[0].status, "FILLED");
  EXPECT_EQ(update->orders[0].limitPrice, 101);
}

TEST_F(IbkrSessionTest, PositionPollsFollowTheAccountWhileMetricsKeepTheirs) {
  auto events = start_streams();
  auto metrics = next_event<MetricsUpdated>(events);
  ASSERT_TRUE(metrics);
  EXPECT_EQ(metrics->account_id, "DU111");
  EXPECT_EQ(metrics->metrics.dayNetPl, 1.5);
  EXPECT_EQ(metrics->metrics.openPl, 2.5);
  EXPECT_EQ(metrics->metrics.dayClosedPl, 3.5);
  EXPECT_EQ(metrics->metrics.netLiquidation, 1000.5);  // from the summary

  ASSERT_TRUE(handle().switch_account("DU222").has_value());
  std::optional<PositionsUpdated> positions;
  // A poll may already be under way for the old account.
  for (int i = 0; i < 3 && (!positions || positions->account_id != "DU222"); ++i) {
    positions = next_event<PositionsUpdated>(events);
  }
  ASSERT_TRUE(positions);
  EXPECT_EQ(positions->account_id, "DU222");
  ASSERT_EQ(positions->positions.size(), 1u);
  EXPECT_EQ(positions->positions[0].quantity, 7);
  metrics = next_event<MetricsUpdated>(events);
  ASSERT_TRUE(metrics);
  EXPECT_EQ(metrics->account_id, "DU111");

  // An empty poll is still sent.
  sim_->set_positions({});
  for (int i = 0; i < 5 && (!positions || !positions->positions.empty()); ++i) {
    positions = next_event<PositionsUpdated>(events);
  }
  ASSERT_TRUE(positions);
  EXPECT_TRUE(positions->positions.empty());
}

TEST_F(IbkrSessionTest, DisconnectEndsEveryThreadAndEveryOperation) {
  auto events = start_streams();
  ASSERT_TRUE(next_event<MetricsUpdated>(events));
  handle().disconnect();
  EXPECT_TRUE(diagnostics_.wait_for("[ibkr] disconnect: client dropped, subscriptions will unblock"));
  EXPECT_TRUE(diagnostics_.wait_for("[ibkr] position polling thread exited"));
  EXPECT_TRUE(diagnostics_.wait_for("[ibkr] order stream thread exited"));
  EXPECT_TRUE(diagnostics_.wait_for("[ibkr] P&L stream thread exited"));
  EXPECT_TRUE(sim_->wait_for_open_connections(0, kWait));

  handle().disconnect();
  EXPECT_EQ(diagnostics_.count("[ibkr] disconnect: client already gone"), 1u);
  const std::string disconnected = "connection error: IBKR client disconnected";
  EXPECT_EQ(handle().get_positions().error().display(), disconnected);
  EXPECT_EQ(handle().get_orders().error().display(), disconnected);
  EXPECT_EQ(handle()
                .place_order(OrderRequest{"AAPL", Side::Buy, 1, OrderType::Market, std::nullopt,
                                          TimeInForce::Day, std::nullopt, std::nullopt})
                .error()
                .display(),
            disconnected);
  EXPECT_EQ(handle().cancel_order("", "7").error().display(), disconnected);
  EXPECT_EQ(handle().search_symbol("AA").error().display(), disconnected);
  EXPECT_EQ(handle().get_instrument_info("AAPL").error().display(), disconnected);
}

TEST_F(IbkrSessionTest, DroppingTheReceiverEndsEveryThread) {
  {
    auto events = start_streams();
    ASSERT_TRUE(next_event<MetricsUpdated>(events));
  }
  EXPECT_TRUE(diagnostics_.wait_for("[ibkr] position polling thread exited"));
  EXPECT_TRUE(diagnostics_.wait_for("[ibkr] order stream thread exited"));
  EXPECT_TRUE(diagnostics_.wait_for("[ibkr] P&L stream thread exited"));
}

TEST_F(IbkrSessionTest, SnapshotOperations) {
  auto positions = handle().get_positions();
  ASSERT_TRUE(positions.has_value());
  ASSERT_EQ(positions->size(), 1u);
  EXPECT_EQ((*positions)[0].accountId, "DU111");
  auto orders = handle().get_orders();
  ASSERT_TRUE(orders.has_value());
  ASSERT_EQ(orders->size(), 1u);
  EXPECT_EQ((*orders)[0].orderId, kRestingKey);
  // TWS has no close request: the terminal closes with a limit order.
  EXPECT_FALSE(handle().closes_positions());
  EXPECT_EQ(handle().close_position("AAPL", "AAPL").error().display(),
            "TWS cannot close AAPL by itself — send a closing order");
}

TEST_F(IbkrSessionTest, PlaceOrderSendsTheStockOrder) {
  auto placed = handle().place_order(OrderRequest{"AAPL", Side::Buy, 5, OrderType::Limit, 180.5,
                                                  TimeInForce::Gtc, PositionEffect::Opening, "265598"});
  ASSERT_TRUE(placed.has_value()) << placed.error().display();
  EXPECT_EQ(*placed, "Order 100 submitted at 180.5");
  auto message = sim_->wait_for_message(out::kPlaceOrder, kWait);
  ASSERT_TRUE(message);
  // Order id, then the contract, then action, quantity, type, limit, aux,
  // TIF, OCA group and account.
  EXPECT_EQ(message->field(1), "100");
  EXPECT_EQ(message->field(3), "AAPL");
  EXPECT_EQ(message->field(4), "STK");
  EXPECT_EQ(message->field(9), "SMART");
  EXPECT_EQ(message->field(11), "USD");
  EXPECT_EQ(message->field(16), "BUY");
  EXPECT_EQ(message->field(17), "5");
  EXPECT_EQ(message->field(18), "LMT");
  EXPECT_EQ(message->field(19), "180.5");
  EXPECT_EQ(message->field(21), "GTC");
  EXPECT_EQ(message->field(23), "DU111");

  // A market order ignores the price; ids never repeat; the order carries
  // the account switched to.
  ASSERT_TRUE(handle().switch_account("DU999").has_value());
  placed = handle().place_order(OrderRequest{"AAPL", Side::Sell, 1, OrderType::Market, 99.0, TimeInForce::Day,
                                             std::nullopt, std::nullopt});
  ASSERT_TRUE(placed.has_value());
  EXPECT_EQ(*placed, "Order 101 submitted");
  message = sim_->wait_for_message(out::kPlaceOrder, kWait, 2);
  ASSERT_TRUE(message);
  EXPECT_EQ(message->field(16), "SELL");
  EXPECT_EQ(message->field(18), "MKT");
  EXPECT_EQ(message->field(19), "");
  EXPECT_EQ(message->field(21), "DAY");
  EXPECT_EQ(message->field(23), "DU999");
}

TEST_F(IbkrSessionTest, InvalidOrdersAreRefusedWithoutTraffic) {
  EXPECT_EQ(handle()
                .place_order(OrderRequest{"AAPL", Side::Buy, 1, OrderType::Stop, 1.0, TimeInForce::Day,
                                          std::nullopt, std::nullopt})
                .error()
                .display(),
            "config error: Unsupported order type: STOP");
  EXPECT_EQ(handle()
                .place_order(OrderRequest{"AAPL", Side::Buy, 1, OrderType::Limit, std::nullopt,
                                          TimeInForce::Day, std::nullopt, std::nullopt})
                .error()
                .display(),
            "config error: Limit price required for LIMIT orders");
  for (auto id : {"", "4 2", "9223372036854775808", "+-1", "-", "0x1", "1.0"}) {
    EXPECT_EQ(handle().cancel_order("", id).error().display(),
              fmt::format("config error: Invalid order ID: {}", id));
  }
  // The session's own requests (polls, figures) may go on meanwhile.
  EXPECT_TRUE(sim_->received(out::kPlaceOrder).empty());
  EXPECT_TRUE(sim_->received(out::kCancelOrder).empty());
}

TEST_F(IbkrSessionTest, CancelWaitsForTheConfirmationWithinItsBound) {
  // The row's key names the order; TWS is sent its order id.
  sim_->set_cancel_answer(sim::TwsSimCancelAnswer::Silent);
  auto started = std::chrono::steady_clock::now();
  auto cancelled = handle().cancel_order("ignored", kRestingKey);
  ASSERT_TRUE(cancelled.has_value()) << cancelled.error().display();
  EXPECT_EQ(*cancelled, fmt::format("Order {} cancelled", kRestingKey));
  // Without any answer the call still returns at its bound.
  EXPECT_LT(std::chrono::steady_clock::now() - started, kWait);
  auto message = sim_->received(out::kCancelOrder);
  ASSERT_EQ(message.size(), 1u);
  EXPECT_EQ(message[0].fields, (std::vector<std::string>{"4", "1", "7", ""}));

  sim_->set_cancel_answer(sim::TwsSimCancelAnswer::Confirm);
  cancelled = handle().cancel_order("ignored", "perm:" + kRestingKey);  // the key's earlier form
  ASSERT_TRUE(cancelled.has_value()) << cancelled.error().display();
  EXPECT_EQ(sim_->orders()[0].status, "Cancelled");
}

// TWS reports orders entered by hand in TWS, and other clients' orders seen
// through the all-open-orders request, with order id 0. Each keeps a key of
// its own, from its permanent id, and cancelling one is refused here: the
// terminal never asks TWS to cancel "order 0".
TEST(IbkrOutsideOrdersTest, OrdersWithOrderIdZeroAreKeptApartByTheirPermanentId) {
  auto book = small_book();
  sim::TwsSimOrder entered_in_tws = book.open_orders[0];
  entered_in_tws.order_id = 0;
  entered_in_tws.perm_id = 4001;
  entered_in_tws.quantity = 3;
  entered_in_tws.status = "Submitted";
  sim::TwsSimOrder of_another_client = entered_in_tws;
  of_another_client.perm_id = 4002;
  of_another_client.quantity = 4;
  of_another_client.status = "PreSubmitted";
  book.open_orders = {entered_in_tws, of_another_client};
  auto sim = start_sim(book);
  ASSERT_TRUE(sim);
  auto session = connect(config_for(*sim), fast_timing());
  ASSERT_TRUE(session.has_value()) << session.error().display();
  const BrokerHandle& handle = *session->handle;

  auto orders = handle.get_orders();
  ASSERT_TRUE(orders.has_value());
  ASSERT_EQ(orders->size(), 2u);
  const Order& first = (*orders)[0];
  const Order& second = (*orders)[1];
  ASSERT_TRUE(first.orderChainId && second.orderChainId);
  EXPECT_NE(*first.orderChainId, *second.orderChainId);
  EXPECT_EQ(first.orderId, first.orderChainId);
  EXPECT_EQ(second.orderId, second.orderChainId);
  // Each carries its own status, not the one of the order before it.
  EXPECT_EQ(first.quantity, 3);
  EXPECT_EQ(first.status, "WORKING");
  EXPECT_EQ(second.quantity, 4);
  EXPECT_EQ(second.status, "PENDING");

  auto cancelled = handle.cancel_order("DU111", *second.orderChainId);
  ASSERT_FALSE(cancelled.has_value()) << *cancelled;
  EXPECT_EQ(cancelled.error().message(), "Order 4002 was placed outside this terminal — cancel it in TWS");
  ASSERT_TRUE(handle.get_orders().has_value());  // a round trip: TWS has seen all that was sent
  EXPECT_TRUE(sim->received(out::kCancelOrder).empty());

  // Orders pushed on the order stream are kept apart the same way.
  auto started = session->streamer->start();
  ASSERT_TRUE(started.has_value());
  started->thread.detach();
  entered_in_tws.perm_id = 4003;
  of_another_client.perm_id = 4004;
  sim->push_open_order(entered_in_tws);
  sim->push_open_order(of_another_client);
  // (The stream also carries the answers to the get_orders calls above.)
  const std::set<std::string> pushed = {"4003", "4004"};
  std::set<std::string> keys;
  while (!std::ranges::includes(keys, pushed)) {
    auto update = next_event<OrdersUpdated>(started->events);
    ASSERT_TRUE(update) << "keys seen: " << fmt::format("{}", fmt::join(keys, ", "));
    for (const Order& order : update->orders) keys.insert(order.orderChainId.value_or(""));
  }
  EXPECT_FALSE(keys.contains("0"));
  handle.disconnect();
}

// The key of the order on `handle`'s open orders whose TWS order id and
// quantity are these.
std::string key_of(const BrokerHandle& handle, std::string_view order_code, double quantity) {
  auto orders = handle.get_orders();
  if (!orders) return "";
  for (const Order& order : *orders) {
    if (order.orderCode == order_code && order.quantity == quantity) return order.orderChainId.value_or("");
  }
  return "";
}

// Another API client's order (seen through the all-open-orders request)
// with the same order id as one of ours: two rows, each with its own
// status, and `x` on either cancels that order or nothing.
TEST_F(IbkrSessionTest, OrdersOfAnotherClientWithOurOrderIdStayApart) {
  ASSERT_TRUE(handle().place_order(OrderRequest{"AAPL", Side::Buy, 5, OrderType::Limit, 150.0,
                                                TimeInForce::Day, std::nullopt, std::nullopt}));
  sim::TwsSimOrder foreign = small_book().open_orders[0];
  foreign.order_id = 100;  // ours too
  foreign.client_id = 7;
  foreign.perm_id = 0;
  foreign.quantity = 3;
  sim_->add_order(foreign);

  auto orders = handle().get_orders();
  ASSERT_TRUE(orders.has_value());
  std::map<std::string, std::string> statuses;  // key -> status
  for (const Order& order : *orders) {
    if (order.orderCode == "100") statuses[order.orderChainId.value_or("")] = order.status.value_or("");
  }
  ASSERT_EQ(statuses.size(), 2u) << "the two orders share a row";
  const auto ours = key_of(handle(), "100", 5);
  const auto theirs = key_of(handle(), "100", 3);
  EXPECT_EQ(statuses[ours], "WORKING");
  EXPECT_EQ(statuses[theirs], "PENDING");
  // What a flatten leaves to the other client.
  for (const Order& order : *orders) {
    if (order.orderCode == "100") {
      EXPECT_EQ(handle().may_cancel(order), order.orderChainId == ours);
    }
  }

  // A cancel of theirs is refused without a word to TWS; an unknown key too.
  auto refused = handle().cancel_order("DU111", theirs);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), ErrorKind::Refused);
  EXPECT_EQ(refused.error().display(),
            fmt::format("Order {} was placed by another API client (7) — cancel it there or in TWS", theirs));
  auto unknown = handle().cancel_order("DU111", "4242");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().display(),
            "Order 4242 is not among this session's orders — refresh, or cancel it in TWS");
  ASSERT_TRUE(handle().get_orders());  // a round trip: TWS has seen all that was sent
  EXPECT_TRUE(sim_->received(out::kCancelOrder).empty());

  // Ours is cancelled, theirs keeps working.
  ASSERT_TRUE(handle().cancel_order("DU111", ours).has_value());
  auto cancels = sim_->received(out::kCancelOrder);
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels[0].field(2), "100");
  for (const auto& order : sim_->orders()) {
    if (order.order_id == 100) {
      EXPECT_EQ(order.status, order.client_id == 7 ? "PreSubmitted" : "Cancelled");
    }
  }
}

// TWS refuses a cancel for an order it cannot cancel: the refusal is the
// answer, not "cancelled".
TEST_F(IbkrSessionTest, ARefusedCancelIsAnError) {
  auto events = start_streams();
  // Marketable: it fills at once.
  ASSERT_TRUE(handle().place_order(OrderRequest{"AAPL", Side::Buy, 1, OrderType::Market, std::nullopt,
                                                TimeInForce::Day, std::nullopt, std::nullopt}));
  std::string filled_key;
  while (filled_key.empty()) {
    auto update = next_event<OrdersUpdated>(events);
    ASSERT_TRUE(update) << "the fill did not arrive";
    for (const Order& order : update->orders) {
      if (order.orderCode == "100" && order.status.value_or("") == "FILLED") filled_key = *order.orderChainId;
    }
  }
  struct Case {
    std::string key;
    sim::TwsSimCancelAnswer answer;
    std::string expected;
  };
  const Case cases[] = {
      {filled_key, sim::TwsSimCancelAnswer::Confirm,
       "TWS error 161: Cancel attempted when order is not in a cancellable state. Order permId ="},
      {kRestingKey, sim::TwsSimCancelAnswer::NoticeOnly,
       "TWS error 10148: OrderId 7 that needs to be cancelled cannot be cancelled, state: PreSubmitted."},
  };
  for (const auto& c : cases) {
    sim_->set_cancel_answer(c.answer);
    auto refused = handle().cancel_order("DU111", c.key);
    ASSERT_FALSE(refused.has_value()) << c.key << ": " << *refused;
    EXPECT_EQ(refused.error().kind(), ErrorKind::Refused);
    EXPECT_TRUE(refused.error().display().starts_with(c.expected)) << refused.error().display();
  }
}

TEST_F(IbkrSessionTest, SymbolSearchAndContractDetails) {
  auto suggestions = handle().search_symbol("AAP");
  ASSERT_TRUE(suggestions.has_value()) << suggestions.error().display();
  ASSERT_EQ(suggestions->size(), 2u);
  EXPECT_EQ((*suggestions)[0], (SymbolSuggest{"265598", "AAPL", "APPLE INC", "Stock", "NASDAQ"}));
  EXPECT_EQ((*suggestions)[1].description, std::nullopt);

  auto instrument = handle().get_instrument_info("AAPL");
  ASSERT_TRUE(instrument.has_value()) << instrument.error().display();
  EXPECT_EQ(instrument->id, "265598");
  EXPECT_EQ(instrument->description, "APPLE INC");
  EXPECT_EQ(instrument->type, "Stock");
  EXPECT_EQ(instrument->currency, "USD");
  EXPECT_EQ(instrument->priceIncrement, 0.01);
  EXPECT_EQ(instrument->multiplier, std::nullopt);
  EXPECT_EQ(instrument->tradingHours, "20261215:0930-20261215:1600; 20261216:CLOSED");

  auto contract_details = sim_->received(out::kRequestContractData);
  ASSERT_EQ(contract_details.size(), 1u);
  EXPECT_EQ(contract_details[0].field(4), "AAPL");
  EXPECT_EQ(contract_details[0].field(10), "SMART");

  auto unknown = handle().get_instrument_info("NOPE");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().kind(), ErrorKind::BrokerRejected);
  EXPECT_EQ(unknown.error().display().rfind("Contract details failed: TWS error 200: ", 0), 0u)
      << unknown.error().display();
}

// ---- Market data, price grid, connection notices, pacing ----

// Events of type T that arrive within `timeout`, at most `count`.
template <class T>
std::vector<T> take_events(Receiver<BrokerEvent>& events, size_t count,
                           std::chrono::milliseconds timeout = kWait) {
  std::vector<T> taken;
  while (taken.size() < count) {
    auto event = next_event<T>(events, timeout);
    if (!event) break;
    taken.push_back(std::move(*event));
  }
  return taken;
}

// Applies quote events to a state until `symbol` has a bid, an ask and a
// last price, or a line failure arrives instead.
struct QuoteOutcome {
  AppState state;
  std::optional<MarketDataFailed> failure;
};
QuoteOutcome watch_quotes(Receiver<BrokerEvent>& events, const std::string& symbol) {
  QuoteOutcome outcome;
  auto deadline = std::chrono::steady_clock::now() + kWait;
  while (std::chrono::steady_clock::now() < deadline) {
    auto event = events.recv_for(50ms);
    if (!event) continue;
    if (auto* failed = std::get_if<MarketDataFailed>(&*event)) {
      outcome.failure = *failed;
      return outcome;
    }
    if (!std::holds_alternative<QuoteUpdated>(*event)) continue;
    outcome.state.apply(std::move(*event));
    const auto& quote = outcome.state.quotes[symbol];
    if (quote.bid && quote.ask && quote.last) return outcome;
  }
  return outcome;
}

TEST(IbkrMarketDataTest, QuotesFollowWhatTwsServes) {
  struct Case {
    sim::TwsSimMarketData served;
    MarketDataMode mode;
    std::optional<bool> delayed;  // the quote's mark, when quotes come
    int failure_code;             // else the line's failure
  };
  const Case cases[] = {
      {sim::TwsSimMarketData::Live, MarketDataMode::Auto, false, 0},
      {sim::TwsSimMarketData::Delayed, MarketDataMode::Auto, true, 0},
      {sim::TwsSimMarketData::Delayed, MarketDataMode::Live, std::nullopt, 354},
      {sim::TwsSimMarketData::None, MarketDataMode::Auto, std::nullopt, 10168},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("served {} mode {}", static_cast<int>(c.served), market_data_mode_name(c.mode)));
    auto book = small_book();
    book.market_data = c.served;
    auto sim = start_sim(book);
    ASSERT_TRUE(sim);
    auto config = config_for(*sim);
    config.broker.market_data = c.mode;
    auto session = connect(config, fast_timing());
    ASSERT_TRUE(session.has_value()) << session.error().display();
    auto started = session->streamer->start();
    ASSERT_TRUE(started.has_value());
    started->thread.detach();
    const std::array<std::string_view, 1> symbols{"AAPL"};
    ASSERT_TRUE(session->handle->subscribe_quotes(symbols).has_value());

    auto outcome = watch_quotes(started->events, "AAPL");
    if (c.delayed) {
      ASSERT_FALSE(outcome.failure) << outcome.failure->text;
      auto expected = sim->quote("AAPL");
      const auto& quote = outcome.state.quotes["AAPL"];
      EXPECT_EQ(quote.bid, expected->bid);
      EXPECT_EQ(quote.ask, expected->ask);
      EXPECT_EQ(quote.last, expected->last);
      EXPECT_EQ(quote.delayed, c.delayed);
    } else {
      ASSERT_TRUE(outcome.failure);
      EXPECT_EQ(outcome.failure->symbol, "AAPL");
      EXPECT_EQ(outcome.failure->code, c.failure_code);
      EXPECT_TRUE(outcome.failure->text.starts_with("Requested market data is not subscribed."))
          << outcome.failure->text;
    }

    // The stock contract the orders use, streaming, nothing extra; the
    // auto mode asks for delayed data first, once.
    auto request = sim->received(out::kRequestMarketData);
    ASSERT_EQ(request.size(), 1u);
    const std::vector<std::string> contract_and_options(request[0].fields.begin() + 3,
                                                        request[0].fields.end());
    EXPECT_EQ(contract_and_options, (std::vector<std::string>{"0", "AAPL", "STK", "", "0", "", "", "SMART",
                                                              "", "USD", "", "", "0", "", "0", "0", ""}));
    auto ids = message_ids(*sim);
    auto type_request = std::ranges::find(ids, out::kRequestMarketDataType);
    if (c.mode == MarketDataMode::Auto) {
      ASSERT_EQ(std::ranges::count(ids, out::kRequestMarketDataType), 1);
      EXPECT_LT(type_request, std::ranges::find(ids, out::kRequestMarketData));
      EXPECT_EQ(sim->received(out::kRequestMarketDataType)[0].fields,
                (std::vector<std::string>{"59", "1", "3"}));
    } else {
      EXPECT_EQ(type_request, ids.end());
    }
    session->handle->disconnect();
  }
}

// TWS withdraws a side with a price of -1: the quote then has no such side,
// rather than the old price standing.
TEST_F(IbkrSessionTest, ANoPriceTickClearsThatSide) {
  auto events = start_streams();
  const std::array<std::string_view, 1> symbols{"AAPL"};
  ASSERT_TRUE(handle().subscribe_quotes(symbols).has_value());
  auto expected = sim_->quote("AAPL");
  std::optional<QuoteUpdated> quote;
  while (!quote || !quote->quote.bid || !quote->quote.ask) {
    quote = next_event<QuoteUpdated>(events);
    ASSERT_TRUE(quote) << "no whole quote";
  }
  sim_->push_tick("AAPL", sim::TwsSimQuoteSide::Bid, -1);
  quote = next_event<QuoteUpdated>(events);
  ASSERT_TRUE(quote) << "the withdrawn bid was not passed on";
  EXPECT_TRUE(quote->whole);  // so the state drops the bid it had
  EXPECT_EQ(quote->quote.symbol, "AAPL");
  EXPECT_EQ(quote->quote.bid, std::nullopt);
  EXPECT_EQ(quote->quote.ask, expected->ask);
  EXPECT_EQ(quote->quote.last, expected->last);

  sim_->push_tick("AAPL", sim::TwsSimQuoteSide::Bid, 189.5);
  quote = next_event<QuoteUpdated>(events);
  ASSERT_TRUE(quote);
  EXPECT_EQ(quote->quote.bid, 189.5);
  EXPECT_EQ(quote->quote.ask, expected->ask);
}

TEST_F(IbkrSessionTest, AtMostTwoLinesForTheMostRecentSymbols) {
  auto subscribe = [&](std::string_view symbol) {
    const std::array<std::string_view, 1> symbols{symbol};
    ASSERT_TRUE(handle().subscribe_quotes(symbols).has_value());
  };
  subscribe("AAPL");
  subscribe("AAPB");
  subscribe("AAPL");  // open already: now the most recent, nothing sent
  ASSERT_TRUE(sim_->wait_for_message(out::kRequestMarketData, kWait, 2));
  subscribe("MSFT");  // a third: the least recent line (AAPB) closes
  ASSERT_TRUE(sim_->wait_for_message(out::kRequestMarketData, kWait, 3));
  subscribe("AAPL");

  auto requests = sim_->received(out::kRequestMarketData);
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].field(4), "AAPL");
  EXPECT_EQ(requests[1].field(4), "AAPB");
  EXPECT_EQ(requests[2].field(4), "MSFT");
  auto cancels = sim_->received(out::kCancelMarketData);
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels[0].fields, (std::vector<std::string>{"2", "1", requests[1].field(2)}));
  EXPECT_EQ(sim_->received(out::kRequestMarketDataType).size(), 1u);
}

// With a watchlist, the lines stay within broker.max_market_data_lines: the
// oldest line off the list closes first, the active symbol keeps its line
// against the list, and the list's last symbols go without when it is
// longer than the limit.
TEST(IbkrQuoteLinesTest, TheWatchlistAndTheActiveSymbolShareTheLineLimit) {
  auto sim = start_sim();
  ASSERT_TRUE(sim);
  auto config = config_for(*sim);
  config.broker.max_market_data_lines = 4;
  auto session = connect(config, fast_timing());
  ASSERT_TRUE(session.has_value()) << session.error().display();
  const BrokerHandle& handle = *session->handle;

  // The symbols of the lines TWS was asked for and not told to cancel.
  auto open_lines = [&] {
    std::map<std::string, std::string> by_ticker;
    for (const auto& request : sim->received(out::kRequestMarketData))
      by_ticker[request.field(2)] = request.field(4);
    for (const auto& cancel : sim->received(out::kCancelMarketData)) by_ticker.erase(cancel.field(2));
    std::set<std::string> symbols;
    for (const auto& [ticker, symbol] : by_ticker) symbols.insert(symbol);
    return symbols;
  };
  auto expect_open = [&](std::set<std::string> expected) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (open_lines() != expected && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    EXPECT_EQ(open_lines(), expected);
  };
  auto subscribe = [&](std::string_view symbol) {
    const std::array<std::string_view, 1> symbols{symbol};
    ASSERT_TRUE(handle.subscribe_quotes(symbols).has_value());
  };
  auto watch = [&](std::vector<std::string_view> symbols) {
    auto without = handle.watch_quotes(symbols);
    EXPECT_TRUE(without.has_value());
    return without.value_or(99);
  };

  subscribe("IBM");
  subscribe("ORCL");  // IBM is now the previous symbol
  // A list longer than the limit.
  EXPECT_EQ(watch({"AAPL", "MSFT", "AMZN", "NVDA", "TSLA"}), 2u);
  // IBM, the older line off the list, made room; the active ORCL kept its line.
  expect_open({"ORCL", "AAPL", "MSFT", "AMZN"});

  // The active symbol moves to one off the list.
  subscribe("GOOG");
  expect_open({"GOOG", "AAPL", "MSFT", "AMZN"});
  subscribe("AMZN");  // a listed symbol made active: nothing to open
  subscribe("META");  // the oldest line off the list (GOOG) goes
  expect_open({"META", "AAPL", "MSFT", "AMZN"});

  // The list shrinks.
  EXPECT_EQ(watch({"MSFT"}), 0u);
  // AAPL and AMZN left it and are older than META: only one of them stays,
  // as the symbol before the active one.
  expect_open({"META", "MSFT", "AMZN"});

  // The list grows within the limit.
  EXPECT_EQ(watch({"MSFT", "TSLA"}), 0u);
  expect_open({"META", "MSFT", "AMZN", "TSLA"});

  // The active symbol joins a full list behind a symbol without a line: it
  // keeps its own line, and that symbol stays without.
  EXPECT_EQ(watch({"MSFT", "TSLA", "IBM"}), 0u);  // AMZN made room
  expect_open({"META", "MSFT", "TSLA", "IBM"});
  subscribe("ORCL");  // META, the line off the list, makes room
  expect_open({"ORCL", "MSFT", "TSLA", "IBM"});
  EXPECT_EQ(watch({"MSFT", "TSLA", "IBM", "AMZN", "ORCL"}), 1u);
  expect_open({"ORCL", "MSFT", "TSLA", "IBM"});
  EXPECT_EQ(sim->received(out::kRequestMarketDataType).size(), 1u);
  session->handle->disconnect();
}

// A subscription handed over to a handler: every tick reaches it in order,
// those queued before the hand-over first, and each on the reader thread
// after the read that brought it.
TEST(TwsHandOverTest, EveryTickReachesTheHandlerInOrder) {
  constexpr int kTicks = 2000;
  auto sim = TwsSim::start(small_book());
  ASSERT_TRUE(sim);
  auto client = tws::Client::connect((*sim)->address(), 7, fast_timing().client);
  ASSERT_TRUE(client);
  auto feed = (*client)->market_data();
  ASSERT_TRUE(feed);
  ASSERT_TRUE((*client)->request_market_data(tws::stock_contract("AAPL")));
  ASSERT_TRUE(feed->next_for(kWait)) << "the line is not open";
  (*sim)->start_quote_stream({.symbol = "AAPL", .per_second = 20'000, .count = kTicks});
  std::this_thread::sleep_for(30ms);  // part of the stream waits in the queue

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<double> bids;
  feed->hand_over([&](tws::ItemBatch& items) {
    std::lock_guard lock(mutex);
    for (const auto& item : items) {
      auto* tick = std::get_if<tws::TickPrice>(&item);
      if (tick && tick->tick_type == 1 && tick->price == std::floor(tick->price)) bids.push_back(tick->price);
    }
    changed.notify_all();
    return true;
  });
  std::unique_lock lock(mutex);
  ASSERT_TRUE(changed.wait_for(lock, kWait, [&] { return !bids.empty() && bids.back() == kTicks; }))
      << bids.size() << " ticks";
  std::vector<double> streamed(std::ranges::find(bids, 1.0), bids.end());  // after the line's first prices
  std::vector<double> expected;
  for (int n = 1; n <= kTicks; ++n) expected.push_back(n);
  EXPECT_EQ(streamed, expected);
}

// A synchronous call gets its answer whether the share's owner reads the
// socket (a thread waiting on it, as the terminal's loop does) or leaves it
// unread (the reader thread then reads it), and after the share is gone.
TEST(TwsReadingShareTest, AnswersArriveWhetherTheOwnerReadsOrStaysAway) {
  auto sim = start_sim();
  ASSERT_TRUE(sim);
  auto client = tws::Client::connect(sim->address(), 8, fast_timing().client);
  ASSERT_TRUE(client);
  auto share = (*client)->share_reading();
  auto accounts = (*client)->managed_accounts();
  ASSERT_TRUE(accounts) << accounts.error().message;
  EXPECT_EQ(accounts->size(), 3u);

  std::atomic<bool> stop{false};
  std::thread owner([&] {
    while (!stop.load()) {
      pollfd ready{share->fd(), POLLIN, 0};
      ::poll(&ready, 1, 10);
      if (!share->read_available()) return;
    }
  });
  accounts = (*client)->managed_accounts();
  stop = true;
  owner.join();
  ASSERT_TRUE(accounts) << accounts.error().message;
  EXPECT_EQ(accounts->size(), 3u);

  share.reset();
  accounts = (*client)->managed_accounts();
  ASSERT_TRUE(accounts) << accounts.error().message;
  EXPECT_EQ(accounts->size(), 3u);
}

TEST(RoundToTickTest, NearestMultipleWithTheTicksDecimals) {
  struct Case {
    double price, tick, sent;
  };
  const Case cases[] = {
      {180.52, 0.05, 180.5}, {180.53, 0.05, 180.55},    {10.006, 0.01, 10.01}, {180.51, 0.01, 180.51},
      {99.9, 0.25, 100},     {0.12344, 0.0001, 0.1234}, {181, 5, 180},         {42.123, 0, 42.123},
  };
  for (const auto& c : cases) EXPECT_EQ(round_to_tick(c.price, c.tick), c.sent) << c.price << " / " << c.tick;
}

TEST_F(IbkrSessionTest, LimitPricesGoOutOnTheContractsGrid) {
  sim_->set_min_tick("AAPL", 0.05);
  const std::array<std::string_view, 1> symbols{"AAPL"};
  ASSERT_TRUE(handle().subscribe_quotes(symbols).has_value());
  EXPECT_EQ(handle()
                .place_order(OrderRequest{"AAPL", Side::Buy, 1, OrderType::Limit, 180.52, TimeInForce::Day,
                                          std::nullopt, std::nullopt})
                .value(),
            "Order 100 submitted at 180.5");
  EXPECT_EQ(handle()
                .place_order(OrderRequest{"AAPL", Side::Sell, 1, OrderType::Limit, 180.53, TimeInForce::Day,
                                          std::nullopt, std::nullopt})
                .value(),
            "Order 101 submitted at 180.55");
  // Never made active: its increment is fetched when the order needs it.
  EXPECT_EQ(handle()
                .place_order(OrderRequest{"AAPB", Side::Buy, 1, OrderType::Limit, 30.126, TimeInForce::Day,
                                          std::nullopt, std::nullopt})
                .value(),
            "Order 102 submitted at 30.13");
  EXPECT_EQ(handle()
                .place_order(OrderRequest{"AAPL", Side::Buy, 1, OrderType::Market, std::nullopt,
                                          TimeInForce::Day, std::nullopt, std::nullopt})
                .value(),
            "Order 103 submitted");

  ASSERT_TRUE(sim_->wait_for_message(out::kPlaceOrder, kWait, 4));
  auto placed = sim_->received(out::kPlaceOrder);
  EXPECT_EQ(placed[0].field(19), "180.5");
  EXPECT_EQ(placed[1].field(19), "180.55");
  EXPECT_EQ(placed[2].field(19), "30.13");
  // Once per symbol: the answer to the subscription's request served both
  // AAPL orders.
  auto details = sim_->received(out::kRequestContractData);
  EXPECT_EQ(std::ranges::count(details, std::string("AAPL"), [](const auto& m) { return m.field(4); }), 1);
}

TEST_F(IbkrSessionTest, ConnectionNoticesAndRenewalAfterDataLoss) {
  auto events = start_streams();
  const std::array<std::string_view, 1> symbols{"AAPL"};
  ASSERT_TRUE(handle().subscribe_quotes(symbols).has_value());
  ASSERT_TRUE(next_event<QuoteUpdated>(events));
  for (int code : {1100, 2103, 2104, 1102, 1101}) sim_->push_connection_notice(code);

  auto notices = take_events<ConnectionNotice>(events, 4);
  ASSERT_EQ(notices.size(), 4u);
  using Kind = ConnectionNoticeKind;
  EXPECT_EQ(notices[0].kind, Kind::Lost);
  EXPECT_EQ(notices[0].code, 1100);
  EXPECT_EQ(notices[0].text, "Connectivity between IB and Trader Workstation has been lost.");
  EXPECT_EQ(notices[1].kind, Kind::FarmBroken);
  EXPECT_EQ(notices[2].kind, Kind::RestoredDataKept);
  EXPECT_EQ(notices[3].kind, Kind::Restored);
  EXPECT_TRUE(diagnostics_.wait_for("[ibkr] TWS notice 2104: Market data farm connection is OK:usfarm"));

  // Data lost: the line, the P&L and the open orders are asked for again.
  auto renewed_line = sim_->wait_for_message(out::kRequestMarketData, kWait, 2);
  ASSERT_TRUE(renewed_line);
  EXPECT_EQ(renewed_line->field(4), "AAPL");
  EXPECT_NE(renewed_line->field(2), sim_->received(out::kRequestMarketData)[0].field(2));
  // The P&L thread renews between updates; one may be waiting on its
  // account summary, bounded by the snapshot time.
  EXPECT_TRUE(sim_->wait_for_message(out::kRequestPnl, kWait + Timing{}.snapshot, 2));
  EXPECT_TRUE(sim_->wait_for_message(out::kRequestAllOpenOrders, kWait, 2));
  // The open orders come again, and the renewed line's ticks still reach
  // the symbol (in whichever order the two threads send them).
  bool orders_seen = false;
  bool quote_seen = false;
  auto deadline = std::chrono::steady_clock::now() + kWait;
  while (!(orders_seen && quote_seen) && std::chrono::steady_clock::now() < deadline) {
    auto event = events.recv_for(50ms);
    if (auto* orders = event ? std::get_if<OrdersUpdated>(&*event) : nullptr) {
      orders_seen = orders_seen || (!orders->orders.empty() && orders->orders[0].orderId == kRestingKey);
    }
    if (auto* quote = event ? std::get_if<QuoteUpdated>(&*event) : nullptr) {
      quote_seen = quote_seen || quote->quote.symbol == "AAPL";
    }
  }
  EXPECT_TRUE(orders_seen);
  EXPECT_TRUE(quote_seen);
}

TEST(IbkrConnectTest, ClientIdInUseIsRecognisable) {
  auto sim = start_sim();
  ASSERT_TRUE(sim);
  auto config = config_for(*sim);
  auto first = connect(config, fast_timing());
  ASSERT_TRUE(first.has_value()) << first.error().display();
  // The first session still holds the id.
  auto second = connect(config, fast_timing());
  ASSERT_FALSE(second.has_value());
  EXPECT_TRUE(is_client_id_in_use(second.error())) << second.error().display();
  EXPECT_EQ(second.error().kind(), ErrorKind::BrokerRejected);
  EXPECT_NE(second.error().display().find("(client_id=2001): "), std::string::npos);
  EXPECT_NE(second.error().display().find("TWS error 326: "), std::string::npos);

  sim->set_refuse_connections(true);
  auto refused = connect(config, fast_timing());
  ASSERT_FALSE(refused.has_value());
  EXPECT_FALSE(is_client_id_in_use(refused.error()));
}

TEST_F(IbkrSessionTest, BurstsArePacedToFortyFivePerSecond) {
  auto client = static_cast<const IbkrHandle&>(handle()).client();
  ASSERT_TRUE(client.has_value());
  const size_t before = sim_->received().size();
  constexpr int kBurst = 120;
  for (int i = 0; i < kBurst; ++i) ASSERT_TRUE((*client)->request_market_data_type(3).has_value());
  ASSERT_TRUE(sim_->wait_for_message(out::kRequestMarketDataType, 2 * kWait, kBurst));

  // Every message of the session as TWS saw it arrive: no second holds
  // more than 45.
  auto received = sim_->received();
  ASSERT_GE(received.size(), before + kBurst);
  size_t busiest = 0;
  for (size_t first = 0; first < received.size(); ++first) {
    size_t in_window = 0;
    for (size_t i = first; i < received.size(); ++i) {
      if (received[i].received_at - received[first].received_at < 1s) ++in_window;
    }
    busiest = std::max(busiest, in_window);
  }
  EXPECT_LE(busiest, 45u);
  EXPECT_GE(busiest, 40u);  // the burst did fill its windows
}

TEST_F(IbkrSessionTest, TruncatedMessagesAreDroppedAndTheSessionGoesOn) {
  sim_->truncate_next(in::kPosition, 5);
  auto positions = handle().get_positions();
  ASSERT_TRUE(positions.has_value());
  EXPECT_TRUE(positions->empty());  // the only DU111 row was the damaged one
  EXPECT_TRUE(diagnostics_.wait_for(
      "[ibkr] dropped a TWS message: malformed message 61: message truncated at field 6"));
  positions = handle().get_positions();
  ASSERT_TRUE(positions.has_value());
  EXPECT_EQ(positions->size(), 1u);
}

}  // namespace
}  // namespace talvex::ibkr
