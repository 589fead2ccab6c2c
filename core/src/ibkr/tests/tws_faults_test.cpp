// TWS goes away in the middle of a session (a restart, a crash, the nightly
// log-off): the adapter's event stream must end, so the terminal can say
// so, and must not keep reporting a flat book in the meantime.

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "session.h"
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

TEST(TwsFaults, SocketClosedMidSessionEndsTheEventStream) {
  sim::TwsSimConfig book;
  book.accounts = {"DU111"};
  book.positions = {{"DU111", 265598, "AAPL", 5, 180}};
  book.pnl_interval = 100ms;
  auto sim = sim::TwsSim::start(book);
  ASSERT_TRUE(sim) << sim.error().display();
  Config config;
  config.broker.broker_type = BrokerType::Ibkr;
  config.broker.gateway_address = (*sim)->address();
  auto session = connect(config, quick_polls());
  ASSERT_TRUE(session) << session.error().display();
  auto started = session->streamer->start();
  ASSERT_TRUE(started);
  started->thread.detach();
  auto& events = started->events;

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
  deadline = std::chrono::steady_clock::now() + 20s;
  std::expected<BrokerEvent, RecvError> event;
  do {
    event = events.recv_for(100ms);
    if (auto* update = event ? std::get_if<PositionsUpdated>(&*event) : nullptr) {
      EXPECT_FALSE(update->positions.empty()) << "a lost connection was reported as a flat book";
    }
  } while ((event || event.error() == RecvError::Empty) && std::chrono::steady_clock::now() < deadline);
  ASSERT_FALSE(event) << "the event stream still runs 20 s after TWS closed the socket";
  EXPECT_EQ(event.error(), RecvError::Disconnected);

  // The handle stays usable for the terminal's disconnect.
  session->handle->disconnect();
  EXPECT_FALSE(session->handle->get_positions());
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
  Config config;
  config.broker.broker_type = BrokerType::Ibkr;
  config.broker.gateway_address = (*sim)->address();
  auto session = connect(config, timing);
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
    EXPECT_EQ(positions.error().message(), "Position snapshot cut short: no end of the answer within 500 ms");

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
