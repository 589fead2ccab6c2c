#pragma once
// The Interactive Brokers session: the shared handle, the streamer and its
// threads (position polling, P&L, order updates, quotes, connection
// notices), and the snapshot functions they share.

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

#include "known_orders.h"
#include "min_ticks.h"
#include "quote_lines.h"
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
  // The position poll: `poll_ticks` waits of `poll_tick` each, cut short
  // when the connection ends.
  std::chrono::milliseconds poll_tick{1'000};
  int poll_ticks = 10;
  // How long a stream thread waits on TWS before it checks whether the
  // terminal still listens.
  std::chrono::milliseconds idle_check{500};
  // How long the order stream waits for an update before it looks at the
  // shutdown flag and whether the terminal still listens.
  std::chrono::milliseconds order_poll{100};
  // How long place_order waits for a symbol's minimum price increment
  // that was not fetched yet; past it the price goes out unrounded.
  std::chrono::milliseconds min_tick_wait{2'000};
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
  IbkrHandle(std::shared_ptr<Client> client, std::string account_id, ShutdownFlag shutdown, Timing timing,
             MarketDataMode market_data = MarketDataMode::Auto,
             std::size_t max_market_data_lines = BrokerConfig{}.max_market_data_lines);

  // The connected client, or ConnectionError "IBKR client disconnected".
  Result<std::shared_ptr<Client>> client() const;
  // A copy of the current account code.
  std::string account_id() const;
  const ShutdownFlag& shutdown() const { return shutdown_; }
  const Timing& timing() const { return timing_; }
  // The positions of `account` through `client` (this handle's), one
  // snapshot at a time.
  Result<std::vector<Position>> snapshot_positions(Client& client, const std::string& account) const;
  QuoteLines& quote_lines() const { return *quote_lines_; }
  // The same lines, for what must not hold the handle (and so the
  // connection) itself: the connection's own reader thread.
  std::shared_ptr<QuoteLines> shared_quote_lines() const { return quote_lines_; }
  // The orders seen through this handle's client, for cancel_order.
  KnownOrders& known_orders() const { return known_orders_; }
  // Asks the P&L thread to open its subscription again; it notices the
  // count going up.
  void renew_pnl() const { pnl_renewals_.fetch_add(1); }
  uint64_t pnl_renewals() const { return pnl_renewals_.load(); }

  Result<std::string> place_order(const OrderRequest& order) const override;
  Result<std::string> cancel_order(std::string_view account_id, std::string_view order_id) const override;
  Result<std::string> close_position(std::string_view position_code, std::string_view symbol) const override;
  Result<std::vector<SymbolSuggest>> search_symbol(std::string_view query) const override;
  Result<Instrument> get_instrument_info(std::string_view symbol) const override;
  Result<void> switch_account(std::string_view account_id) const override;
  // Opens market data lines (QuoteLines) and fetches each new symbol's
  // minimum price increment, without waiting for either answer.
  Result<void> subscribe_quotes(std::span<const std::string_view> symbols) const override;
  // Keeps lines open for the watchlist within the line limit (QuoteLines).
  Result<std::size_t> watch_quotes(std::span<const std::string_view> symbols) const override;
  Result<std::vector<Position>> get_positions() const override;
  Result<std::vector<Order>> get_orders() const override;
  BrokerType broker_type() const override { return BrokerType::Ibkr; }
  void disconnect() const override;
  bool serves_snapshots() const override { return true; }
  bool closes_positions() const override { return false; }
  bool may_cancel(const Order& order) const override;

 private:
  ShutdownFlag shutdown_;
  Timing timing_;
  mutable std::mutex client_mutex_;
  mutable std::shared_ptr<Client> client_slot_;
  mutable std::shared_mutex account_mutex_;
  mutable std::string account_id_;
  mutable PositionSnapshots position_snapshots_;
  const std::shared_ptr<QuoteLines> quote_lines_;
  mutable MinTicks min_ticks_;
  mutable KnownOrders known_orders_;
  mutable std::atomic<uint64_t> pnl_renewals_{0};
};

class IbkrStreamer final : public BrokerStreamer {
 public:
  // `cancelled_entries`: the protected entries connect cancelled because
  // an earlier link failed while sending them; start() reports each first.
  IbkrStreamer(tws::Subscription order_updates, tws::Subscription pnl_updates, tws::Subscription market_data,
               tws::Subscription connection_notices, std::shared_ptr<const IbkrHandle> handle,
               ShutdownFlag shutdown, std::vector<int> cancelled_entries = {});

  // Starts the position polling thread, which starts the order stream,
  // P&L, quote and connection notice threads; returns the event queue and
  // the polling thread.
  Result<StreamStart> start() override;

 private:
  tws::Subscription order_updates_;
  tws::Subscription pnl_updates_;
  tws::Subscription market_data_;
  tws::Subscription connection_notices_;
  std::shared_ptr<const IbkrHandle> handle_;
  ShutdownFlag shutdown_;
  std::vector<int> cancelled_entries_;
};

// Cancels the orders of every protected entry that an earlier link left
// untransmitted in TWS (untransmitted_entries); the entries cancelled.
// Entries whose cancel could not be sent stay remembered for the next
// connect.
std::vector<int> cancel_untransmitted_entries(Client& client);

// Snapshots: one request each, collected until its end marker, the end of
// the answer or the `bound`; a failed request yields an empty result.
std::optional<AccountMetrics> fetch_account_summary(Client& client, std::string_view account,
                                                    std::chrono::milliseconds bound);
// Positions are the exception: a list that did not reach its end marker
// would show the positions it lacks as closed, so a failed request or an
// answer cut short is an error.
Result<std::vector<Position>> fetch_positions(Client& client, std::string_view account,
                                              std::chrono::milliseconds bound);
// The open orders of every client of the login; each is remembered in
// `known` for cancel_order.
std::vector<Order> fetch_open_orders(Client& client, std::chrono::milliseconds bound, KnownOrders& known);

// Turns order statuses and open orders into single-order OrdersUpdated
// events for the account current at receipt, until `shutdown` is set or a
// send fails.
void stream_order_updates(tws::Subscription& updates, const IbkrHandle& handle,
                          const Sender<BrokerEvent>& sender, const std::atomic<bool>& shutdown);

// Hands each item of a session-long subscription to `on_item` until the
// subscription ends (the connection closed), the terminal stops listening,
// or `on_item` returns false (a failed send).
template <class OnItem>
void follow(tws::Subscription& items, const IbkrHandle& handle, const Sender<BrokerEvent>& sender,
            OnItem on_item) {
  while (true) {
    auto item = items.next_for(handle.timing().idle_check);
    if (!item) {
      if (items.ended() || !sender.receiver_alive()) return;
      continue;
    }
    if (!on_item(*item)) return;
  }
}

// Turns the ticks of the handle's market data lines into QuoteUpdated
// events, and a line TWS will not serve into MarketDataFailed, until a send
// fails: the handler the market data subscription is handed over to, so
// that a quote wakes no thread between the socket and the terminal.
tws::ItemHandler quote_handler(std::shared_ptr<QuoteLines> lines, Sender<BrokerEvent> sender);

// Turns TWS's notices about its own connection into ConnectionNotice
// events; after "restored, data lost" renews every subscription and sends
// fresh positions, orders and figures. Runs until the connection closes or
// a send fails.
void watch_connection(tws::Subscription& notices, const IbkrHandle& handle,
                      const Sender<BrokerEvent>& sender);

}  // namespace talvex::ibkr
