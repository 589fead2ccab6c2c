// The streamer's threads: position polling, P&L and order updates here;
// connection notices (connection_health.cpp) beside them. Quotes
// (quote_stream.cpp) need no thread of their own: the connection's reader
// hands them over.
//
// Each thread ends at the shutdown flag (polling and orders), when TWS
// closes the connection, or when the terminal no longer listens: at a
// failed send, and also while idle, so a dropped receiver does not leave a
// thread waiting on a quiet TWS for ever. Every wait of every thread is on
// a subscription, and the client's reader ends them all when it reads the
// end of the connection: each thread ends, and drops its sender, at once,
// so the terminal sees the stream end whatever the poll periods.

#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "ibkr_types.h"
#include "order_join.h"
#include "session.h"
#include "talvex/diagnostics.h"

namespace talvex::ibkr {

namespace {

void poll_positions(const IbkrHandle& handle, const Sender<BrokerEvent>& sender) {
  const auto& timing = handle.timing();
  // The poll sleeps on the connection's end rather than the clock, so that
  // a TWS gone away ends this thread (and the terminal learns of it) at
  // once, not at the next poll. The watch does not hold the connection
  // open: disconnect still closes it.
  std::optional<tws::Subscription> connection_end;
  if (auto client = handle.client()) {
    if (auto watch = (*client)->connection_end()) connection_end = std::move(*watch);
  }
  if (!connection_end) return;
  while (true) {
    for (int tick = 0; tick < timing.poll_ticks; ++tick) {
      if (handle.shutdown()->load() || !sender.receiver_alive()) return;
      (void)connection_end->next_for(timing.poll_tick);
      if (connection_end->ended()) return;
    }
    auto client = handle.client();
    if (!client || !(*client)->is_connected()) return;
    auto account = handle.account_id();
    auto positions = handle.snapshot_positions(**client, account);
    if (!(*client)->is_connected()) return;
    // A snapshot cut short is no picture of the book: it would show the
    // positions it lacks as closed. The next round asks again.
    if (!positions) {
      diag(fmt::format("[ibkr] position poll skipped: {}", positions.error().message()));
      continue;
    }
    if (!sender.send(PositionsUpdated{account, std::move(*positions)})) return;
  }
}

void stream_pnl(tws::Subscription& updates, const IbkrHandle& handle, const Sender<BrokerEvent>& sender) {
  // The account is fixed for the thread's life: the P&L subscription was
  // opened for it.
  auto account = handle.account_id();
  // `updates` was opened at connect, before any renewal: every renewal
  // asked for since must be served, even one asked for before this thread
  // got to run.
  uint64_t renewals = 0;
  while (true) {
    if (auto wanted = handle.pnl_renewals(); wanted != renewals) {
      renewals = wanted;
      // Replacing the subscription cancels the one TWS may have lost.
      if (auto client = handle.client()) {
        if (auto renewed = (*client)->pnl(account)) updates = std::move(*renewed);
      }
    }
    auto item = updates.next_for(handle.timing().idle_check);
    if (!item) {
      if (updates.ended() || !sender.receiver_alive()) return;
      continue;
    }
    auto* update = std::get_if<tws::PnlUpdate>(&*item);
    if (!update) continue;  // a warning about the request
    auto client = handle.client();
    if (!client) return;
    auto summary =
        fetch_account_summary(**client, account, handle.timing().snapshot).value_or(AccountMetrics{});
    AccountMetrics metrics;
    metrics.availableFunds = summary.availableFunds;
    metrics.equity = summary.equity;
    metrics.initialMargin = summary.initialMargin;
    metrics.maintenanceMargin = summary.maintenanceMargin;
    metrics.netLiquidation = summary.netLiquidation;
    metrics.cashWithoutLoan = summary.cashWithoutLoan;
    metrics.stockBuyingPower = summary.stockBuyingPower;
    metrics.openPl = update->unrealized_pnl;
    metrics.dayClosedPl = update->realized_pnl.value_or(0.0);
    metrics.dayNetPl = update->daily_pnl;
    if (!sender.send(MetricsUpdated{account, std::move(metrics)})) return;
  }
}

}  // namespace

void stream_order_updates(tws::Subscription& updates, const IbkrHandle& handle,
                          const Sender<BrokerEvent>& sender, const std::atomic<bool>& shutdown) {
  OrderJoin join;
  while (!shutdown.load()) {
    // The wait ends at once when TWS closes the connection: the
    // subscription ends with it.
    auto item = updates.next_for(handle.timing().order_poll);
    if (!item) {
      if (updates.ended() || !sender.receiver_alive()) return;
      continue;
    }
    auto account = handle.account_id();
    std::optional<Order> order;
    if (auto* status = std::get_if<tws::OrderStatus>(&*item)) {
      handle.known_orders().remember(*status);
      order = join.add(*status);
    } else if (auto* open_order = std::get_if<tws::OpenOrder>(&*item)) {
      handle.known_orders().remember(*open_order);
      order = join.add(*open_order);
    }
    if (order && !sender.send(OrdersUpdated{std::move(account), {std::move(*order)}})) return;
  }
}

IbkrStreamer::IbkrStreamer(tws::Subscription order_updates, tws::Subscription pnl_updates,
                           tws::Subscription market_data, tws::Subscription connection_notices,
                           std::shared_ptr<const IbkrHandle> handle, ShutdownFlag shutdown,
                           std::vector<int> cancelled_entries)
    : order_updates_(std::move(order_updates)),
      pnl_updates_(std::move(pnl_updates)),
      market_data_(std::move(market_data)),
      connection_notices_(std::move(connection_notices)),
      handle_(std::move(handle)),
      shutdown_(std::move(shutdown)),
      cancelled_entries_(std::move(cancelled_entries)) {}

// Starts a detached thread; false when the system refuses one.
template <class Body>
bool start_detached(Body body) {
  try {
    std::thread(std::move(body)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

namespace {

// The terminal's loop reads the TWS socket itself while it waits: the
// messages it reads are dispatched there, and quotes become events on the
// spot (quote_handler), so a tick wakes only the loop.
class TwsPump final : public Pump<BrokerEvent> {
 public:
  explicit TwsPump(std::unique_ptr<tws::ReadingShare> share) : share_(std::move(share)) {}
  int fd() const override { return share_->fd(); }
  bool pump(const std::function<void(BrokerEvent&&)>&) override { return share_->read_available(); }

 private:
  std::unique_ptr<tws::ReadingShare> share_;
};

Channel<BrokerEvent> event_channel(const IbkrHandle& handle) {
  auto client = handle.client();
  if (!client) return channel<BrokerEvent>();
  return channel<BrokerEvent>(std::make_shared<TwsPump>((*client)->share_reading()));
}

}  // namespace

Result<StreamStart> IbkrStreamer::start() {
  auto [sender, receiver] = event_channel(*handle_);
  for (int entry_id : cancelled_entries_) {
    (void)sender.send(ProtectedEntryCancelled{fmt::format("{}", entry_id)});
  }
  auto polling_body = [order_updates = std::move(order_updates_), pnl_updates = std::move(pnl_updates_),
                       market_data = std::move(market_data_), notices = std::move(connection_notices_),
                       handle = handle_, shutdown = shutdown_, sender = std::move(sender)]() mutable {
    bool orders_started =
        start_detached([updates = std::move(order_updates), handle, shutdown, sender]() mutable {
          stream_order_updates(updates, *handle, sender, *shutdown);
          diag("[ibkr] order stream thread exited");
        });
    if (!orders_started) diag("[ibkr] could not start the order stream thread");
    bool pnl_started = start_detached([updates = std::move(pnl_updates), handle, sender]() mutable {
      stream_pnl(updates, *handle, sender);
      diag("[ibkr] P&L stream thread exited");
    });
    if (!pnl_started) diag("[ibkr] could not start the P&L stream thread");
    // Quotes are turned into events on the connection's reader thread; the
    // subscription lives as long as this thread, which ends with the
    // connection or when the terminal stops listening.
    market_data.hand_over(quote_handler(handle->shared_quote_lines(), sender));
    bool notices_started = start_detached([notices = std::move(notices), handle, sender]() mutable {
      watch_connection(notices, *handle, sender);
      diag("[ibkr] connection notice thread exited");
    });
    if (!notices_started) diag("[ibkr] could not start the connection notice thread");
    poll_positions(*handle, sender);
    diag("[ibkr] position polling thread exited");
  };
  try {
    std::thread polling(std::move(polling_body));
    return StreamStart{std::move(receiver), std::move(polling)};
  } catch (const std::system_error& error) {
    return fail(Error::io(fmt::format("Failed to start the IBKR stream threads: {}", error.what())));
  }
}

}  // namespace talvex::ibkr
