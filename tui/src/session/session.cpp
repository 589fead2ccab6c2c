/*
 * Picks the broker adapter for a connect and gives readers one way to look at a session whether or
 * not it has a connection. Both setters parse the hotkeys again after storing the configuration,
 * so the two stay in step.
 */
#include "session/session.h"

#include <utility>

#include "talvex/dxtrade.h"
#include "talvex/ibkr.h"

namespace talvex {

ConnectResult connect_broker(const Config& config) {
  if (config.broker.broker_type == BrokerType::Ibkr) return ibkr::connect(config);
  return dxtrade::connect(config);
}

std::string_view broker_label(BrokerType broker) {
  return broker == BrokerType::Ibkr ? "IBKR" : "dxTrade";
}

Session::Session(Config config_in) {
  set_config(std::move(config_in));
}

void Session::set_config(Config config_in) {
  config = std::move(config_in);
  hotkeys = parse_hotkeys(config.hotkeys);
}

void Session::set_hotkeys(std::vector<HotkeyBinding> bindings) {
  config.hotkeys = std::move(bindings);
  hotkeys = parse_hotkeys(config.hotkeys);
}

const AppState& Session::state() const {
  // A function-local static gives the returned reference something that outlives the call when
  // there is no connection. A reference into the connection is valid only while that connection
  // lasts.
  static const AppState kNone;
  return connection ? connection->state : kNone;
}

const BrokerHandle* Session::handle() const {
  return connection ? connection->handle.get() : nullptr;
}

const SessionOrders& Session::orders() const {
  static const SessionOrders kNone;
  return connection ? connection->orders : kNone;
}

const std::optional<std::string>& Session::active_symbol() const {
  static const std::optional<std::string> kNone;
  return connection ? connection->active_symbol : kNone;
}

}  // namespace talvex
