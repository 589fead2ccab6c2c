// TWS goes away in the middle of a session (a restart, a crash, the nightly
// log-off): the adapter's event stream must end, so the terminal can say
// so, and must not keep reporting a flat book in the meantime.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "session.h"
#include "talvex/ibkr.h"
#include "talvex/sim/tws_sim.h"
#include "tws/protocol.h"

namespace talvex::ibkr {
namespace {

using namespace std::chrono_literals;

Timing quick_polls() {
  Timing timing;
  timing.client.connect_timeout = 3000ms;
  timing.snapshot = 2000ms;
  timing.poll_tick = 20ms;
  timing.poll_ticks = 5;
  timing.idle_check = 50ms;
  timing.order_poll = 10ms;
  return timing;
}

Config config_for(const sim::TwsSim& sim) {
  Config config;
  config.broker.broker_type = BrokerType::Ibkr;
  config.broker.gateway_address = sim.address();
  return config;
}

// The streams of a session with `sim` and these bounds, started.
struct Streaming {
  BrokerSession session;
  Receiver<BrokerEvent> events;
};
std::optional<Streaming> stream(const sim::TwsSim& sim, const Timing& timing) {
  auto session = connect(config_for(sim), timing);
  if (!session) {
    ADD_FAILURE() << session.error().display();
    return std::nullopt;
  }
  auto started = session->streamer->start();
  if (!started) {
    ADD_FAILURE() << started.error().display();
    return std::nullopt;
  }
  started->thread.detach();
  return Streaming{std::move(*session), std::move(started->events)};
}

// Takes events (each to `on_event`) until the stream ends or `within`
// passes; the last answer.
template <class OnEvent>
std::expected<BrokerEvent, RecvError> take_until_end(Receiver<BrokerEvent>& events,
                                                     std::chrono::milliseconds within, OnEvent on_event) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  std::expected<BrokerEvent, RecvError> event;
  do {
    event = events.recv_for(100ms);
    if (event) on_event(*event);
  } while ((event || event.error() == RecvError::Empty) && std::chrono::steady_clock::now() < deadline);
  return event;
}

TEST(TwsFaults, SocketClosedMidSessionEndsTheEventStream) {
  sim::TwsSimConfig book;
  book.accounts = {"DU111"};
  book.positions = {{"DU111", 265598, "AAPL", 5, 180}};
  book.pnl_interval = 100ms;
  auto sim = sim::TwsSim::start(book);
  ASSERT_TRUE(sim) << sim.error().display();
  auto streaming = stream(**sim, quick_polls());
  ASSERT_TRUE(streaming);
  auto& events = streaming->events;
  auto* session = &streaming->session;

  // Running: a poll with the position arrives.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  bool polled = false;
  while (!polled && std::chrono::steady_clock::now() < deadline) {
    auto event = events.recv_for(100ms);
    if (auto* update = event ? std::get_if<PositionsUpdated>(&*event) : nullptr)
      polled = !update->positions.empty();
  }
  ASSERT_TRUE(polled);

  (*sim)->close_connections();
  auto event = take_until_end(events, 20s, [](const BrokerEvent& event) {
    if (auto* update = std::get_if<PositionsUpdated>(&event)) {
      EXPECT_FALSE(update->positions.empty()) << "a lost connection was reported as a flat book";
    }
  });
  ASSERT_FALSE(event) << "the event stream still runs 20 s after TWS closed the socket";
  EXPECT_EQ(event.error(), RecvError::Disconnected);

  // A request on the lost connection fails as the link, not as settings.
  auto placed = session->handle->place_order(OrderRequest{
      "AAPL", Side::Buy, 1, OrderType::Market, std::nullopt, TimeInForce::Day, std::nullopt, std::nullopt});
  ASSERT_FALSE(placed) << *placed;
  EXPECT_EQ(placed.error().display(), "connection error: Failed to place order: not connected to TWS");

  // The handle stays usable for the terminal's disconnect.
  session->handle->disconnect();
  EXPECT_FALSE(session->handle->get_positions());
}

// However long the polls sleep, the end of the socket ends the event stream
// at once: the terminal must not show a live connection with frozen prices.
TEST(TwsFaults, TheEndOfTheSocketEndsTheEventStreamAtOnce) {
  sim::TwsSimConfig book;
  book.accounts = {"DU111"};
  book.pnl_interval = 100ms;
  auto sim = sim::TwsSim::start(book);
  ASSERT_TRUE(sim) << sim.error().display();
  auto timing = quick_polls();
  timing.poll_tick = 30s;
  timing.poll_ticks = 1;
  timing.order_poll = 30s;
  timing.idle_check = 30s;
  auto streaming = stream(**sim, timing);
  ASSERT_TRUE(streaming);
  ASSERT_TRUE(streaming->events.recv_for(5s)) << "the streams did not start";  // the first P&L

  (*sim)->close_connections();
  auto event = take_until_end(streaming->events, 2s, [](const BrokerEvent&) {});
  ASSERT_FALSE(event);
  EXPECT_EQ(event.error(), RecvError::Disconnected)
      << "the event stream still runs 2 s after the socket ended";
}

// Connects until TWS accepts the session or the wait runs out; every
// refusal on the way.
struct Reconnect {
  Result<BrokerSession> session = fail(Error::config("no attempt"));
  std::vector<Error> refusals;
};
Reconnect reconnect(const Config& config, std::chrono::milliseconds within) {
  Reconnect result;
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < deadline) {
    result.session = connect(config, quick_polls());
    if (result.session) break;
    result.refusals.push_back(result.session.error());
    std::this_thread::sleep_for(50ms);
  }
  return result;
}

sim::TwsSimConfig resting_book() {
  sim::TwsSimConfig book;
  book.accounts = {"DU111"};
  book.contracts = {{265598, "AAPL", "STK", "NASDAQ", "USD", "APPLE INC", "APPLE INC", 0.01, "", "", 190.0}};
  book.next_order_id = 100;
  return book;
}

// After a restart TWS may hold the old session's client id for a while
// (326); the terminal comes back under the same id once TWS lets it go.
TEST(TwsFaults, AfterARestartTheSameClientIdComesBack) {
  auto sim = sim::TwsSim::start(resting_book());
  ASSERT_TRUE(sim) << sim.error().display();
  const auto config = config_for(**sim);
  auto first = connect(config, quick_polls());
  ASSERT_TRUE(first) << first.error().display();

  (*sim)->restart(100ms, sim::TwsSimRestart{500ms, false});
  auto again = reconnect(config, 5s);
  ASSERT_TRUE(again.session) << again.session.error().display();
  EXPECT_TRUE(std::ranges::any_of(again.refusals, is_client_id_in_use)) << "TWS never held the id";
  for (const auto& start : (*sim)->received(tws::out::kStartApi)) EXPECT_EQ(start.field(2), "2001");
}

// TWS's order id sequence starts again after a restart: a new order 100
// beside the day's earlier order 100 keeps a row of its own, and a cancel
// that TWS could take for either order is refused.
TEST(TwsFaults, ARestartedOrderIdSequenceKeepsOrdersApart) {
  auto sim = sim::TwsSim::start(resting_book());
  ASSERT_TRUE(sim) << sim.error().display();
  const auto config = config_for(**sim);
  const OrderRequest resting{"AAPL",           Side::Buy,    5,           OrderType::Limit, 150.0,
                             TimeInForce::Gtc, std::nullopt, std::nullopt};
  {
    auto before = connect(config, quick_polls());
    ASSERT_TRUE(before) << before.error().display();
    ASSERT_EQ(before->handle->place_order(resting).value(), "Order 100 submitted at 150");
    // Written is not yet read: the restart must not beat the order to TWS.
    ASSERT_TRUE((*sim)->wait_for_message(tws::out::kPlaceOrder, 5s, 1));
  }
  (*sim)->restart(100ms, sim::TwsSimRestart{0ms, true});
  auto after = reconnect(config, 5s);
  ASSERT_TRUE(after.session) << after.session.error().display();
  const BrokerHandle& handle = *after.session->handle;
  auto second = resting;
  second.quantity = 2;
  ASSERT_EQ(handle.place_order(second).value(), "Order 100 submitted at 150");

  // (The snapshot may also carry the new order's own announcement.)
  auto orders = handle.get_orders();
  ASSERT_TRUE(orders);
  std::map<std::string, double> quantities;  // by key
  for (const Order& order : *orders) {
    EXPECT_EQ(order.orderCode, "100");
    quantities[order.orderChainId.value_or("")] = order.quantity.value_or(0);
  }
  ASSERT_EQ(quantities.size(), 2u) << "the two orders 100 share a row";
  EXPECT_EQ(std::ranges::count(quantities, 5.0, &std::pair<const std::string, double>::second), 1);
  for (const auto& [key, quantity] : quantities) {
    auto refused = handle.cancel_order("DU111", key);
    ASSERT_FALSE(refused) << *refused;
    EXPECT_EQ(
        refused.error().display(),
        fmt::format("Order {} shares TWS order id 100 with another working order — cancel it in TWS", key));
  }
  EXPECT_TRUE((*sim)->received(tws::out::kCancelOrder).empty());
}

// A book of three positions, served by a TWS that answers position
// requests slowly.
struct SlowPositions {
  std::unique_ptr<sim::TwsSim> sim;
  BrokerSession session;
};

std::optional<SlowPositions> slow_positions(Timing timing, std::chrono::milliseconds pacing) {
  sim::TwsSimConfig book;
  book.accounts = {"DU111", "DU222"};
  book.positions = {{"DU111", 1, "AAPL", 5, 180},
                    {"DU111", 2, "MSFT", 3, 400},
                    {"DU111", 3, "TSLA", -2, 250},
                    {"DU222", 1, "AAPL", 7, 150}};
  auto sim = sim::TwsSim::start(book);
  if (!sim) {
    ADD_FAILURE() << sim.error().display();
    return std::nullopt;
  }
  auto session = connect(config_for(**sim), timing);
  if (!session) {
    ADD_FAILURE() << session.error().display();
    return std::nullopt;
  }
  (*sim)->set_position_pacing(pacing);
  return SlowPositions{std::move(*sim), std::move(*session)};
}

// TWS position messages carry no request id: a refresh made while the
// poll's snapshot is being answered must not take the rest of that answer
// for the whole book.
TEST(TwsFaults, ConcurrentPositionSnapshotsEachSeeTheWholeBook) {
  auto slow = slow_positions(quick_polls(), 300ms);  // the answer takes 1.5 s
  ASSERT_TRUE(slow);
  const BrokerHandle& handle = *slow->session.handle;
  auto first = std::async(std::launch::async, [&] { return handle.get_positions(); });
  std::this_thread::sleep_for(450ms);  // the first answer is under way
  auto second = handle.get_positions();
  auto first_result = first.get();
  ASSERT_TRUE(first_result) << first_result.error().display();
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_EQ(first_result->size(), 3u);
  EXPECT_EQ(second->size(), 3u);

  // A refresh for another account waits for the running snapshot, then
  // takes its own.
  first = std::async(std::launch::async, [&] { return handle.get_positions(); });
  std::this_thread::sleep_for(450ms);
  ASSERT_TRUE(handle.switch_account("DU222"));
  second = handle.get_positions();
  first_result = first.get();
  ASSERT_TRUE(first_result) << first_result.error().display();
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_EQ(first_result->size(), 3u);
  ASSERT_EQ(second->size(), 1u);
  EXPECT_EQ((*second)[0].accountId, "DU222");
}

// A snapshot that does not end within its bound is no picture of the book:
// a refresh fails, and the poll sends nothing for that round.
TEST(TwsFaults, APositionSnapshotCutOffByItsBoundIsNotTakenForTheBook) {
  auto timing = quick_polls();
  timing.snapshot = 500ms;
  auto slow = slow_positions(timing, 300ms);  // the answer takes 1.5 s
  ASSERT_TRUE(slow);
  auto positions = slow->session.handle->get_positions();
  if (positions)
    ADD_FAILURE() << "a cut-off snapshot passed for a book of " << positions->size() << " positions";
  else
    EXPECT_EQ(positions.error().display(),
              "connection error: Position snapshot cut short: no end of the answer within 500 ms");

  auto started = slow->session.streamer->start();
  ASSERT_TRUE(started);
  started->thread.detach();
  auto& events = started->events;
  // Polls every 100 ms, each cut off after 500 ms.
  auto deadline = std::chrono::steady_clock::now() + 2500ms;
  while (std::chrono::steady_clock::now() < deadline) {
    auto event = events.recv_for(100ms);
    if (auto* update = event ? std::get_if<PositionsUpdated>(&*event) : nullptr)
      ADD_FAILURE() << "a cut-off poll sent " << update->positions.size() << " positions";
  }
  ASSERT_GE(slow->sim->received(tws::out::kRequestPositions).size(), 3u) << "the polls did not run";

  // Once TWS answers in time, the polls go on with the whole book.
  slow->sim->set_position_pacing(0ms);
  std::optional<PositionsUpdated> update;
  deadline = std::chrono::steady_clock::now() + 5s;
  while (!update && std::chrono::steady_clock::now() < deadline) {
    auto event = events.recv_for(100ms);
    if (auto* positions_update = event ? std::get_if<PositionsUpdated>(&*event) : nullptr)
      update = *positions_update;
  }
  ASSERT_TRUE(update);
  EXPECT_EQ(update->positions.size(), 3u);
  slow->session.handle->disconnect();
}

}  // namespace
}  // namespace talvex::ibkr
