#pragma once
// What the terminal knows: the configuration in force, the connection (when
// there is one), a pending connection attempt and a lost link being made
// again. The view draws from it and never changes it while drawing.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "journal/today_summary.h"
#include "session/broker_actions.h"
#include "session/connection.h"
#include "session/hotkeys.h"
#include "talvex/broker.h"
#include "talvex/channel.h"
#include "talvex/config.h"
#include "talvex/state.h"

namespace talvex {

using ConnectResult = Result<BrokerSession>;
// Turns the configuration into a broker session; runs on the worker thread.
using Connector = std::function<ConnectResult(const Config&)>;

// The configured adapter's connect operation (IBKR or DXtrade by
// broker.broker_type).
ConnectResult connect_broker(const Config& config);

// "IBKR" or "dxTrade": how the header names a broker.
std::string_view broker_label(BrokerType broker);

// A lost connection being made again.
struct Reconnecting {
  int attempt = 1;  // the attempt under way, or the next one
  std::chrono::steady_clock::time_point due;
  // The account that was current when the link dropped: each attempt
  // selects it again, and fails when it cannot.
  std::optional<std::string> account;
};

struct Session {
  explicit Session(Config config);

  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Replaces the configuration in force and its parsed hotkeys.
  void set_config(Config config);
  void set_hotkeys(std::vector<HotkeyBinding> bindings);

  // The state on screen: the connection's, else an empty one.
  const AppState& state() const;
  // The broker's handle while the link is up; null otherwise.
  const BrokerHandle* handle() const;
  // The connection's orders, else none.
  const SessionOrders& orders() const;
  // The symbol hotkeys and quotes follow; none without a connection.
  const std::optional<std::string>& active_symbol() const;

  Config config;
  // config.hotkeys, parsed; kept in step by set_config / set_hotkeys.
  std::vector<Hotkey> hotkeys;

  // From a connect's success until the trader disconnects.
  std::optional<Connection> connection;

  std::optional<Receiver<ConnectResult>> connect_rx;
  // The day's fills being read from the journal for the "today" pop-up.
  std::optional<Receiver<TodaySummary>> today_rx;
  bool connecting = false;
  std::optional<Reconnecting> reconnecting;
  // The waits before reconnect attempts 1, 2, …; the last one repeats.
  std::vector<std::chrono::milliseconds> reconnect_waits = {
      std::chrono::seconds(1), std::chrono::seconds(2),  std::chrono::seconds(4),
      std::chrono::seconds(8), std::chrono::seconds(16), std::chrono::seconds(30)};

  // What the connection worker runs; tests put a double here.
  Connector connector = connect_broker;
  // What runs a connection's broker actions; tests run them inline.
  ActionRunnerFactory make_actions = start_action_worker;
  // Where the order journal lives; empty means default_order_db_path().
  std::filesystem::path journal_path;
};

}  // namespace talvex
