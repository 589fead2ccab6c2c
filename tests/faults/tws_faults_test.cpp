// TWS goes away in the middle of a session (a restart, a crash, the nightly
// log-off): the adapter's event stream must end, so the terminal can say
// so, and must not keep reporting a flat book in the meantime.

#include <gtest/gtest.h>

#include <chrono>

#include "session.h"
#include "talvex/sim/tws_sim.h"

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

}  // namespace
}  // namespace talvex::ibkr
