#pragma once
// What the terminal knows: the configuration in force, the broker
// connection (handle, event stream, a pending connection attempt), the
// state the events build, the order journal and the session's orders. The
// view draws from it and never changes it while drawing.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "journal/order_logger.h"
#include "journal/today_summary.h"
#include "session/broker_actions.h"
#include "session/hotkeys.h"
#include "session/session_orders.h"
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

// "IBKR" or "dxTrade", after config.broker.broker_type.
std::string_view configured_broker_label(const Config& config);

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

  // Copies the state's current orders into `orders` under their order key;
  // orders without a key are skipped.
  void sync_orders();
  // sync_orders() when the state's orders changed since the last one.
  void sync_orders_if_changed();

  Config config;
  // config.hotkeys, parsed; kept in step by set_config / set_hotkeys.
  std::vector<Hotkey> hotkeys;

  AppState state;
  std::shared_ptr<const BrokerHandle> handle;
  std::string broker_name;
  std::optional<Receiver<BrokerEvent>> event_rx;
  // The session's event stream ended while the handle is still held: the
  // screen no longer follows the broker, and says so until disconnect.
  bool stream_lost = false;
  // The broker reported losing its own link to its servers: no order is
  // sent until it reports the link back.
  bool broker_offline = false;
  std::optional<Receiver<ConnectResult>> connect_rx;
  // The day's fills being read from the journal for the "today" pop-up.
  std::optional<Receiver<TodaySummary>> today_rx;
  bool connecting = false;
  std::optional<Reconnecting> reconnecting;
  // The waits before reconnect attempts 1, 2, …; the last one repeats.
  std::vector<std::chrono::milliseconds> reconnect_waits = {
      std::chrono::seconds(1), std::chrono::seconds(2),  std::chrono::seconds(4),
      std::chrono::seconds(8), std::chrono::seconds(16), std::chrono::seconds(30)};
  std::optional<OrderLogger> order_logger;
  std::optional<std::string> active_symbol;
  SessionOrders orders;
  // The state's orders_revision at the last sync; none after the state was
  // replaced. (An account change, which empties `orders`, always comes with
  // a new revision.)
  std::optional<uint64_t> synced_orders_revision;

  // The connection's broker actions, made for the handle when the first
  // one starts; dropped with the handle.
  std::unique_ptr<ActionRunner> actions;

  // What the connection worker runs; tests put a double here.
  Connector connector = connect_broker;
  // What runs a connection's broker actions; tests run them inline.
  ActionRunnerFactory make_actions = start_action_worker;
  // Where the order journal lives; empty means default_order_db_path().
  std::filesystem::path journal_path;
};

}  // namespace talvex
