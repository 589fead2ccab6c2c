#include "session/session.h"

#include <utility>

#include "talvex/dxtrade.h"
#include "talvex/ibkr.h"

namespace talvex {

ConnectResult connect_broker(const Config& config) {
  if (config.broker.broker_type == BrokerType::Ibkr) return ibkr::connect(config);
  return dxtrade::connect(config);
}

std::string_view configured_broker_label(const Config& config) {
  return config.broker.broker_type == BrokerType::Ibkr ? "IBKR" : "dxTrade";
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

void Session::sync_orders() {
  orders.merge(state.orders);
  synced_orders_revision = state.orders_revision;
}

void Session::sync_orders_if_changed() {
  if (synced_orders_revision != state.orders_revision) sync_orders();
}

}  // namespace talvex
