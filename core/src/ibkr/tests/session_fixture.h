#pragma once
// What the adapter's tests against the TWS simulator share: short bounds,
// a simulator started for the test, the configuration that reaches it, and
// waiting for one kind of event.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <variant>

#include "session.h"
#include "talvex/sim/tws_sim.h"

namespace talvex::ibkr {

using namespace std::chrono_literals;
inline constexpr auto kWait = std::chrono::milliseconds(5000);

inline Timing fast_timing() {
  Timing timing;
  timing.client.connect_timeout = 3000ms;
  timing.client.handshake_timeout = 3000ms;
  timing.client.request_timeout = 3000ms;
  timing.snapshot = 3000ms;
  timing.cancel_confirmation = 300ms;
  timing.poll_tick = 20ms;
  timing.poll_ticks = 5;
  timing.idle_check = 50ms;
  timing.order_poll = 10ms;
  return timing;
}

inline std::unique_ptr<sim::TwsSim> start_test_sim(sim::TwsSimConfig config) {
  auto started = sim::TwsSim::start(std::move(config));
  if (!started) {
    ADD_FAILURE() << started.error().display();
    return nullptr;
  }
  return std::move(*started);
}

inline Config config_for(const sim::TwsSim& sim) {
  Config config;
  config.broker.broker_type = BrokerType::Ibkr;
  config.broker.gateway_address = sim.address();
  config.broker.client_id = 2001;
  return config;
}

// Takes events until one of type T arrives (skipping others), or fails.
template <class T>
std::optional<T> next_event(Receiver<BrokerEvent>& events, std::chrono::milliseconds timeout = kWait) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    auto event = events.recv_for(50ms);
    if (event && std::holds_alternative<T>(*event)) return std::get<T>(std::move(*event));
  }
  return std::nullopt;
}

}  // namespace talvex::ibkr
