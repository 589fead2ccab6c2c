#pragma once
// The terminal program's application record and its single event loop.
//
// One thread, the main thread, owns the App and runs every loop pass:
// collect a pending connection result, drain broker events into the state
// (journalling order lists first), merge the orders into the session map,
// clamp the table selections, follow the selected row to the active symbol,
// draw, wait for a key (or a broker event, or a connection result) and
// dispatch it by mode. Only the connection worker runs elsewhere; it shares
// nothing with the loop but the one-message connect queue.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config_editor.h"
#include "order_entry.h"
#include "order_logger.h"
#include "talvex/broker.h"
#include "talvex/channel.h"
#include "talvex/config.h"
#include "talvex/error.h"
#include "talvex/state.h"
#include "talvex/types.h"
#include "term/key.h"
#include "ui/table.h"

namespace talvex {

enum class AppMode { Normal, EnterOrder, PickAccount, EditConfig };

// The orders seen this session, by order key, together with the two views
// every pass draws from: the rows newest first and the realized P&L of the
// closing orders. A view is built on first use after a change and kept
// until the next change; any non-const access counts as a change.
class SessionOrders {
 public:
  using Map = std::map<std::string, Order>;

  bool empty() const noexcept { return orders_.empty(); }
  size_t size() const noexcept { return orders_.size(); }
  bool contains(const std::string& key) const { return orders_.contains(key); }
  Map::const_iterator find(const std::string& key) const { return orders_.find(key); }
  Map::const_iterator begin() const noexcept { return orders_.begin(); }
  Map::const_iterator end() const noexcept { return orders_.end(); }
  const Map& map() const noexcept { return orders_; }

  Order& operator[](const std::string& key);
  template <class... Args>
  std::pair<Map::iterator, bool> emplace(Args&&... args) {
    changed();
    return orders_.emplace(std::forward<Args>(args)...);
  }
  // Stores `order` under `key`. An equal order already there is left alone,
  // so the views stay; returns whether anything changed.
  bool insert_or_assign(const std::string& key, const Order& order);
  void clear();

  // The rows of the orders table: as sorted_orders() orders them.
  const std::vector<const Order*>& newest_first() const;
  // realized_pnl() of those rows.
  const std::map<std::string, double>& realized() const;

 private:
  void changed() noexcept {
    newest_first_.reset();
    realized_.reset();
  }

  Map orders_;
  mutable std::optional<std::vector<const Order*>> newest_first_;
  mutable std::optional<std::map<std::string, double>> realized_;
};

using ConnectResult = Result<BrokerSession>;
// Turns the configuration into a broker session; runs on the worker thread.
using Connector = std::function<ConnectResult(const Config&)>;

// The configured adapter's connect operation (IBKR or DXtrade by
// broker.broker_type); ConfigError "... adapter not built" when that
// adapter is not part of this build.
ConnectResult connect_broker(const Config& config);

struct App {
  // Builds the record for `config` with an empty state; the editor shows
  // `editor` (main passes ConfigEditor::from_config(config)).
  App(Config config, ConfigEditor editor);
  explicit App(Config config);

  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Copies the state's current orders into session_orders under their order
  // key; orders without a key are skipped.
  void sync_session_orders();
  // sync_session_orders() when the state's orders changed since the last one.
  void sync_session_orders_if_changed();

  ui::TableState positions_table;
  ui::TableState orders_table;
  AppState state;
  std::optional<Receiver<BrokerEvent>> event_rx;
  // The session's event stream ended while the handle is still held: the
  // screen no longer follows the broker, and says so until disconnect.
  bool stream_lost = false;
  std::optional<Receiver<ConnectResult>> connect_rx;
  std::optional<OrderLogger> order_logger;
  Config config;
  std::string broker_name;
  OrderEntry order_entry;
  std::string status;
  ConfigEditor config_editor;
  std::optional<std::string> active_symbol;
  SessionOrders session_orders;
  // The state's orders_revision at the last sync; none after the state was
  // replaced. (An account change, which empties session_orders, always
  // comes with a new revision.)
  std::optional<uint64_t> synced_orders_revision;
  uint64_t refresh_ms;
  std::shared_ptr<const BrokerHandle> handle;
  size_t account_index = 0;
  bool connecting = false;
  bool orders_focus = false;
  AppMode mode = AppMode::Normal;

  // What the connection worker runs; tests put a double here.
  Connector connector = connect_broker;
  // Where the order journal lives; empty means default_order_db_path().
  std::filesystem::path journal_path;
};

// "IBKR" or "dxTrade", after config.broker.broker_type.
std::string_view configured_broker_label(const Config& config);

// A quantity shown as a whole number: truncated toward zero, saturating at
// the int64 limits, NaN as 0.
int64_t saturating_int(double value);

// An order's key: its orderChainId, else its orderId (absent when neither).
std::optional<std::string> order_key(const Order& order);

// The time text orders sort and display by: transactionTime, else
// issueTime, else empty.
std::string_view order_time_key(const Order& order);

// True for a status after which an order can no longer change.
bool is_final_status(std::string_view status);

// The orders table's rows: every session order, newest first by its time
// text (bytewise), orders with neither time last; equal times keep key order.
std::vector<Order> sorted_orders(const std::map<std::string, Order>& session_orders);
std::vector<Order> sorted_orders(const SessionOrders& session_orders);

// (from, to) in milliseconds since the epoch: from the start of `now`'s
// calendar day in New York to `now`. When that midnight does not map to one
// instant, from = to - 18 hours.
std::pair<int64_t, int64_t> today_order_range_ms(std::chrono::system_clock::time_point now);
std::pair<int64_t, int64_t> today_order_range_ms();

// Starts the connection worker with its own copy of `config`; the result
// arrives on app.connect_rx (any older attempt's queue is dropped).
void start_connect(App& app, Config config);

// Ends the connection and resets every connection-bound field; the late
// result of an attempt under way is discarded.
void do_disconnect(App& app);

// Loop steps before drawing: the connection result, the broker events, the
// session orders, the selection clamps and the active symbol. Returns false
// when the pass found nothing new (no result, no event, no stream end).
bool update_from_broker(App& app);

// Hands one key to the handler of the current mode; true means quit.
bool dispatch_key(App& app, const term::KeyEvent& key);

// Keys of the account picker.
void account_picker_key(App& app, const term::KeyEvent& key);

// Runs the full-screen loop until the trader quits. Fails only on terminal
// I/O, after the terminal has been restored.
Result<void> run_tui(App& app);

}  // namespace talvex
