#pragma once
// The Interactive Brokers session: the shared handle, the streamer and its
// three threads, and the snapshot functions they share.

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "talvex/broker.h"
#include "talvex/config.h"
#include "talvex/state.h"
#include "tws/client.h"

namespace talvex::ibkr {

using tws::Client;
using ShutdownFlag = std::shared_ptr<std::atomic<bool>>;

// Bounds of the adapter's waits on TWS. Tests shorten them.
struct Timing {
  tws::ClientOptions client;
  // A snapshot that does not reach its end marker within this bound counts
  // as ended there.
  std::chrono::milliseconds snapshot{10'000};
  // cancel_order blocks the terminal's main thread while it waits for the
  // confirmation; two seconds cover a TWS round trip with room to spare
  // and keep the screen responsive when no confirmation comes.
  std::chrono::milliseconds cancel_confirmation{2'000};
  // The position poll: `poll_ticks` sleeps of `poll_tick` each.
  std::chrono::milliseconds poll_tick{1'000};
  int poll_ticks = 10;
  // How long a stream thread waits on TWS before it checks whether the
  // terminal still listens.
  std::chrono::milliseconds idle_check{500};
  // The order stream's sleep when no update is waiting.
  std::chrono::milliseconds order_poll{100};
};

// connect with explicit bounds.
Result<BrokerSession> connect(const Config& config, const Timing& timing);

// One position snapshot at a time per connection. TWS position messages
// carry no request id, so two requests in flight would share one answer
// out between them, and the later one would end at the earlier one's end
// marker with part of the book. A caller that finds a snapshot of its
// account under way takes that snapshot's result; a caller for another
// account waits for it to end and then asks TWS itself.
class PositionSnapshots {
 public:
  Result<std::vector<Position>> take(Client& client, const std::string& account,
                                     std::chrono::milliseconds bound);

 private:
  struct Running {
    std::string account;
    std::shared_future<Result<std::vector<Position>>> result;
  };
  std::mutex mutex_;
  std::optional<Running> running_;
};

class IbkrHandle final : public BrokerHandle {
 public:
  IbkrHandle(std::shared_ptr<Client> client, std::string account_id, ShutdownFlag shutdown, Timing timing);

  // The connected client, or ConfigError "IBKR client disconnected".
  Result<std::shared_ptr<Client>> client() const;
  // A copy of the current account code.
  std::string account_id() const;
  const ShutdownFlag& shutdown() const { return shutdown_; }
  const Timing& timing() const { return timing_; }
  // The positions of `account` through `client` (this handle's), one
  // snapshot at a time.
  Result<std::vector<Position>> snapshot_positions(Client& client, const std::string& account) const;

  Result<std::string> place_order(const OrderRequest& order) const override;
  Result<std::string> cancel_order(std::string_view account_id, std::string_view order_id) const override;
  Result<std::string> close_position(std::string_view position_code, std::string_view symbol) const override;
  Result<std::vector<SymbolSuggest>> search_symbol(std::string_view query) const override;
  Result<Instrument> get_instrument_info(std::string_view symbol) const override;
  Result<void> switch_account(std::string_view account_id) const override;
  Result<std::vector<Position>> get_positions() const override;
  Result<std::vector<Order>> get_orders() const override;
  std::string_view broker_name() const override { return "ibkr"; }
  void disconnect() const override;
  bool serves_snapshots() const override { return true; }

 private:
  ShutdownFlag shutdown_;
  Timing timing_;
  mutable std::mutex client_mutex_;
  mutable std::shared_ptr<Client> client_slot_;
  mutable std::shared_mutex account_mutex_;
  mutable std::string account_id_;
  mutable PositionSnapshots position_snapshots_;
};

class IbkrStreamer final : public BrokerStreamer {
 public:
  IbkrStreamer(tws::Subscription order_updates, tws::Subscription pnl_updates,
               std::shared_ptr<const IbkrHandle> handle, ShutdownFlag shutdown);

  // Starts the position polling thread, which starts the order stream and
  // P&L threads; returns the event queue and the polling thread.
  Result<StreamStart> start() override;

 private:
  tws::Subscription order_updates_;
  tws::Subscription pnl_updates_;
  std::shared_ptr<const IbkrHandle> handle_;
  ShutdownFlag shutdown_;
};

// Snapshots: one request each, collected until its end marker, the end of
// the answer or the `bound`; a failed request yields an empty result.
std::optional<AccountMetrics> fetch_account_summary(Client& client, std::string_view account,
                                                    std::chrono::milliseconds bound);
// Positions are the exception: a list that did not reach its end marker
// would show the positions it lacks as closed, so a failed request or an
// answer cut short is an error.
Result<std::vector<Position>> fetch_positions(Client& client, std::string_view account,
                                              std::chrono::milliseconds bound);
std::vector<Order> fetch_open_orders(Client& client, std::chrono::milliseconds bound);

// Turns order statuses and open orders into single-order OrdersUpdated
// events for the account current at receipt, until `shutdown` is set or a
// send fails.
void stream_order_updates(tws::Subscription& updates, const IbkrHandle& handle,
                          const Sender<BrokerEvent>& sender, const std::atomic<bool>& shutdown);

}  // namespace talvex::ibkr
