// connect, the handle's session operations and the snapshot functions.

#include "session.h"

#include <map>

#include <fmt/format.h>

#include "ibkr_types.h"
#include "order_join.h"
#include "protected_entry.h"
#include "talvex/account_guard.h"
#include "talvex/diagnostics.h"
#include "talvex/ibkr.h"
#include "tws/wire.h"
#include "tws_failure.h"

namespace talvex::ibkr {

namespace {

constexpr std::string_view kDefaultAddress = "127.0.0.1:4002";
constexpr int32_t kDefaultClientId = 2001;
// TWS refuses a session whose client id another session holds.
constexpr int kClientIdInUse = 326;

// Picks a hint by searching the error's text, so it depends on the wording of the socket errors.
// The result is appended to the message as it is, hence the leading space; an unknown error gets
// an empty hint and stays unchanged.
std::string connect_hint(std::string_view error) {
  if (error.find("fill whole buffer") != std::string_view::npos ||
      error.find("connection reset") != std::string_view::npos) {
    return " — TWS/Gateway may have rejected the connection (duplicate client_id, or handshake failed). "
           "Check "
           "that TWS is running and API connections are enabled.";
  }
  if (error.find("Connection refused") != std::string_view::npos ||
      error.find("No connection") != std::string_view::npos) {
    return " — is TWS/Gateway running and accepting API connections?";
  }
  return "";
}

using Clock = std::chrono::steady_clock;

// Clamped at zero, so a deadline already passed gives a wait of no length instead of a negative
// one.
std::chrono::milliseconds remaining(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? left : std::chrono::milliseconds(0);
}

// Calls `on_item` for each item of `subscription` until it returns false
// (then true: the answer is complete), the subscription ends or the bound
// passes.
template <class OnItem>
bool collect(tws::Subscription& subscription, std::chrono::milliseconds bound, OnItem on_item) {
  // One deadline covers the whole answer, not each item: with a bound of 10,000 ms and an item
  // after 4,000 ms, the next wait gets at most 6,000 ms. A slow trickle of rows therefore cannot
  // stretch the wait.
  auto deadline = Clock::now() + bound;
  while (auto item = subscription.next_for(remaining(deadline))) {
    if (!on_item(*item)) return true;
  }
  return false;
}

// Why an answer stopped before its end marker: TWS's error, or the link
// (no end in time, or the connection ended it).
Error cut_short(std::string_view context, const tws::Subscription& subscription,
                std::chrono::milliseconds bound) {
  // A subscription still open here can only have run out of time. Once it has ended, TWS's own
  // error is preferred to the general message, because it names the cause.
  if (!subscription.ended()) {
    return Error::connection(fmt::format("{}: no end of the answer within {} ms", context, bound.count()));
  }
  if (auto error = subscription.error()) return tws_failure(context, *error);
  return Error::connection(fmt::format("{}: the answer ended early", context));
}

}  // namespace

IbkrHandle::IbkrHandle(std::shared_ptr<Client> client, std::string account_id, ShutdownFlag shutdown,
                       Timing timing, MarketDataMode market_data, std::size_t max_market_data_lines)
    : shutdown_(std::move(shutdown)),
      timing_(std::move(timing)),
      client_slot_(std::move(client)),
      account_id_(std::move(account_id)),
      quote_lines_(std::make_shared<QuoteLines>(market_data, max_market_data_lines)) {}

// Hands out a shared reference, not a borrowed one: a request that is under way keeps the client
// alive even if disconnect() empties the slot meanwhile.
Result<std::shared_ptr<Client>> IbkrHandle::client() const {
  std::lock_guard lock(client_mutex_);
  if (!client_slot_) return fail(Error::connection("IBKR client disconnected"));
  return client_slot_;
}

std::string IbkrHandle::account_id() const {
  std::shared_lock lock(account_mutex_);
  return account_id_;
}

// Changes the account on this side alone and sends nothing to TWS. Later calls that read
// account_id(), such as get_positions, use the new one; a snapshot already started keeps the
// account it was given.
Result<void> IbkrHandle::switch_account(std::string_view account_id) const {
  std::unique_lock lock(account_mutex_);
  account_id_ = std::string(account_id);
  return {};
}

Result<std::string> IbkrHandle::close_position(std::string_view, std::string_view symbol) const {
  // TWS has no request that closes a position: the terminal closes one with
  // a limit order (closes_positions() is false).
  return fail(Error::refused(fmt::format("TWS cannot close {} by itself — send a closing order", symbol)));
}

Result<void> IbkrHandle::subscribe_quotes(std::span<const std::string_view> symbols) const {
  auto client = this->client();
  if (!client) return std::unexpected(client.error());
  for (auto symbol : symbols) min_ticks_.prefetch(**client, symbol);
  return quote_lines_->subscribe(**client, symbols);
}

// Unlike subscribe_quotes, this fetches no minimum price increments. The number returned counts
// the listed symbols left without a line, which is not an error.
Result<std::size_t> IbkrHandle::watch_quotes(std::span<const std::string_view> symbols) const {
  auto client = this->client();
  if (!client) return std::unexpected(client.error());
  return quote_lines_->watch(**client, symbols);
}

Result<std::vector<Position>> IbkrHandle::get_positions() const {
  auto client = this->client();
  if (!client) return std::unexpected(client.error());
  return snapshot_positions(**client, account_id());
}

Result<std::vector<Position>> IbkrHandle::snapshot_positions(Client& client,
                                                             const std::string& account) const {
  return position_snapshots_.take(client, account, timing_.snapshot);
}

// The first caller fetches and publishes its result through a shared future; callers for the same
// account wait on that future and get the same result, an error included. Such a caller waits as
// long as the first one's bound allows, and its own bound is not used.
Result<std::vector<Position>> PositionSnapshots::take(Client& client, const std::string& account,
                                                      std::chrono::milliseconds bound) {
  std::promise<Result<std::vector<Position>>> promise;
  {
    std::unique_lock lock(mutex_);
    while (running_) {
      // Copied under the lock, since the fetching thread may reset running_ as soon as the lock is
      // released.
      auto result = running_->result;
      bool same_account = running_->account == account;
      lock.unlock();
      if (same_account) return result.get();
      // After waiting for another account's snapshot the loop looks again, because a third caller
      // may have claimed the slot first. If that one asks for this account, its result is shared.
      result.wait();
      lock.lock();
    }
    running_ = Running{account, promise.get_future().share()};
  }
  // Fetched without the lock, so that other callers can reach running_ and join the snapshot
  // instead of blocking on the mutex.
  auto result = fetch_positions(client, account, bound);
  {
    std::lock_guard lock(mutex_);
    // Cleared before the promise is fulfilled: a caller woken by the result must not find the
    // finished snapshot still marked as running, or it would go round the loop again for nothing.
    running_.reset();
  }
  promise.set_value(result);
  return result;
}

// An error means that the client is gone. A request that fails or is cut short still returns the
// orders collected so far, possibly none, and the list is not narrowed to the current account.
Result<std::vector<Order>> IbkrHandle::get_orders() const {
  auto client = this->client();
  if (!client) return std::unexpected(client.error());
  return fetch_open_orders(**client, timing_.snapshot, known_orders_);
}

void IbkrHandle::disconnect() const {
  diag("[ibkr] disconnect: setting shutdown flag");
  // Set before the client is released, so that a stream thread woken by the closing connection
  // already sees the shutdown.
  shutdown_->store(true);
  std::shared_ptr<Client> released;
  {
    std::lock_guard lock(client_mutex_);
    // Emptying the slot makes client() fail from here on, and a second disconnect() finds nothing
    // to release.
    released = std::exchange(client_slot_, nullptr);
  }
  if (!released) {
    diag("[ibkr] disconnect: client already gone");
    return;
  }
  // Outside the lock: dropping the last reference closes the connection.
  released.reset();
  diag("[ibkr] disconnect: client dropped, subscriptions will unblock");
}

// Collects the rows by tag and turns them into metrics. Whether the end marker came is not
// checked, so an answer cut short gives metrics from the rows that did arrive; nullopt for a
// failed request is decided before any row is read.
std::optional<AccountMetrics> fetch_account_summary(Client& client, std::string_view account,
                                                    std::chrono::milliseconds bound) {
  // The request covers the whole login, which is why the rows are filtered by account below.
  auto subscription = client.account_summary("All", account_summary_tags());
  if (!subscription) return std::nullopt;
  std::map<std::string, double, std::less<>> values;
  collect(*subscription, bound, [&](const tws::InMessage& item) {
    if (std::holds_alternative<tws::AccountSummaryEnd>(item)) return false;
    if (auto* row = std::get_if<tws::AccountSummaryRow>(&item); row && row->account == account) {
      // Non-numeric rows ("AccountType") are skipped; of several ledger rows
      // with one tag, the last one delivered wins.
      if (auto value = tws::parse_double(row->value)) values[row->tag] = *value;
    }
    return true;
  });
  // TWS keeps sending summary updates until the request is cancelled, even after the end marker.
  subscription->cancel();
  return metrics_from_summary(values);
}

Result<std::vector<Position>> fetch_positions(Client& client, std::string_view account,
                                              std::chrono::milliseconds bound) {
  auto subscription = client.positions();
  if (!subscription) {
    diag(fmt::format("[ibkr] failed to fetch positions: {}", subscription.error().message));
    return fail(tws_failure("Failed to fetch positions", subscription.error()));
  }
  std::vector<Position> positions;
  bool complete = collect(*subscription, bound, [&](const tws::InMessage& item) {
    auto* row = std::get_if<tws::PositionRow>(&item);
    if (!row) return false;  // the end marker
    // A row with quantity zero is a position already closed, so it is not listed.
    if (row->account != account || row->position == 0) return true;
    auto con_id = fmt::format("{}", row->contract.con_id);
    Position position;
    position.uid = fmt::format("{}-{}", row->account, con_id);
    position.accountId = row->account;
    position.positionKey = PositionKey{con_id, row->contract.symbol};
    position.quantity = row->position;
    // The quantity keeps its sign while the cost does not: a short of -100 at an average of 12.5
    // has quantity -100, cost 1250 and costBasis 12.5.
    position.cost = std::abs(row->position) * row->average_cost;
    position.costBasis = row->average_cost;
    position.symbol = row->contract.symbol;
    positions.push_back(std::move(position));
    return true;
  });
  // Why it stopped is read before the cancel, which ends the subscription.
  auto incomplete =
      complete ? std::nullopt : std::optional(cut_short("Position snapshot cut short", *subscription, bound));
  subscription->cancel();
  if (incomplete) return fail(std::move(*incomplete));
  return positions;
}

// Records statuses and open orders in `known` as they arrive, so even an answer cut short leaves
// its orders there for cancel_order. No cancel follows, because TWS answers this request once and
// does not keep it running.
std::vector<Order> fetch_open_orders(Client& client, std::chrono::milliseconds bound, KnownOrders& known) {
  auto subscription = client.all_open_orders();
  if (!subscription) {
    diag(fmt::format("[ibkr] failed to fetch open orders: {}", subscription.error().message));
    return {};
  }
  OrderJoin join;
  std::vector<Order> orders;
  collect(*subscription, bound, [&](const tws::InMessage& item) {
    // A status after its open order does not change the order listed.
    if (auto* status = std::get_if<tws::OrderStatus>(&item)) {
      known.remember(*status);
      (void)join.add(*status);
    } else if (auto* open_order = std::get_if<tws::OpenOrder>(&item)) {
      known.remember(*open_order);
      orders.push_back(join.add(*open_order));
    }
    return !std::holds_alternative<tws::OpenOrderEnd>(item);
  });
  return orders;
}

std::vector<int> cancel_untransmitted_entries(Client& client) {
  std::vector<int> cancelled;
  for (auto& entry : untransmitted_entries().take()) {
    bool sent = true;
    // Stops sending at the first failure. If the second of three cancels fails, the third is not
    // tried, and the whole entry is remembered again, including the order whose cancel already
    // went out.
    for (int order_id : entry.order_ids) sent = sent && client.cancel_order(order_id, "").has_value();
    if (!sent) {
      untransmitted_entries().remember(std::move(entry));
      continue;
    }
    diag(fmt::format("[ibkr] protected entry {} was not sent whole: its orders are cancelled",
                     entry.entry_id));
    // Means that the cancels were sent, not that TWS confirmed them.
    cancelled.push_back(entry.entry_id);
  }
  return cancelled;
}

// Builds a session in a fixed order: connect, choose the account, pass the live account guard,
// cancel leftover entries, take the snapshots, then open the streams. A snapshot that fails leaves
// its part of the state empty and the session still starts, whereas a stream that cannot be opened
// fails the whole connect.
Result<BrokerSession> connect(const Config& config, const Timing& timing) {
  std::string address = config.broker.gateway_address.value_or(std::string(kDefaultAddress));
  int32_t client_id = configured_client_id(config);
  diag(fmt::format("[ibkr] connecting to {} with client_id={}", address, client_id));

  // A copy, because the caller's timing is const and the diagnostic hook is replaced here.
  auto options = timing.client;
  options.on_diagnostic = [](std::string_view line) { diag(fmt::format("[ibkr] {}", line)); };
  auto connected = Client::connect(address, client_id, std::move(options));
  if (!connected) {
    tws::TwsError error = connected.error();
    error.message += connect_hint(error.message);
    return fail(tws_failure(
        fmt::format("Failed to connect to TWS/Gateway at {} (client_id={})", address, client_id), error));
  }
  auto client = std::move(*connected);
  diag(fmt::format("[ibkr] connected successfully (server_version={})", client->server_version()));

  auto codes = client->managed_accounts();
  if (!codes) return fail(tws_failure("Failed to get managed accounts", codes.error()));
  // The first account is the fallback below, so the list must not be empty.
  if (codes->empty()) return fail(Error::config("No managed accounts returned by TWS"));
  const auto& preferred = config.account.id;
  // A configured account that this login does not manage is passed over without an error, and the
  // first managed one is used.
  bool preferred_managed = preferred && std::find(codes->begin(), codes->end(), *preferred) != codes->end();
  std::string selected = preferred_managed ? *preferred : codes->front();

  std::vector<Account> accounts;
  for (const auto& code : *codes) accounts.push_back(account_from_ibkr(code));
  AppState state;
  // Applied before the guard, which reads the current account from this state.
  state.apply(AccountsUpdated{std::move(accounts), account_from_ibkr(selected)});

  // The guard runs before any further request, so a live account sees no
  // traffic from a terminal that may not trade it.
  if (auto guard = check_live_account_guard(state.current_account, config.account.allow_live); !guard) {
    return fail(guard.error());
  }

  // Before the snapshot, so that it no longer lists them.
  std::vector<int> cancelled_entries = cancel_untransmitted_entries(*client);

  // The handle exists from here on so that it remembers the orders of the
  // first snapshot, which the terminal may cancel.
  auto shutdown = std::make_shared<std::atomic<bool>>(false);
  // The handle and the streamer share the shutdown flag, which is how disconnect() on the handle
  // reaches the stream threads.
  auto handle = std::make_shared<const IbkrHandle>(
      client, selected, shutdown, timing, config.broker.market_data, config.broker.max_market_data_lines);

  // Calls fetch_positions directly, without PositionSnapshots: nobody else has the handle yet, so
  // no second position request can be in flight.
  if (auto positions = fetch_positions(*client, selected, timing.snapshot);
      positions && !positions->empty()) {
    state.apply(PositionsUpdated{selected, std::move(*positions)});
  }
  if (auto orders = fetch_open_orders(*client, timing.snapshot, handle->known_orders()); !orders.empty()) {
    state.apply(OrdersUpdated{selected, std::move(orders)});
  }
  if (auto metrics = fetch_account_summary(*client, selected, timing.snapshot)) {
    state.apply(MetricsUpdated{selected, std::move(*metrics)});
  }

  auto order_updates = client->order_updates();
  if (!order_updates) {
    return fail(tws_failure("Failed to start order update stream", order_updates.error()));
  }
  // Opened for one account, the one selected above, unlike the order stream, which takes no
  // account.
  auto pnl_updates = client->pnl(selected);
  if (!pnl_updates) {
    return fail(tws_failure("Failed to start P&L stream", pnl_updates.error()));
  }

  // Both only listen: they cannot fail while the connection is open.
  auto market_data = client->market_data();
  auto connection_notices = client->connection_notices();
  if (!market_data || !connection_notices) {
    return fail(Error::connection("Failed to start the market data stream: the connection to TWS closed"));
  }

  client.reset();  // the handle holds the connection from here on
  BrokerSession session;
  session.state = std::move(state);
  session.handle = handle;
  session.streamer = std::make_unique<IbkrStreamer>(
      std::move(*order_updates), std::move(*pnl_updates), std::move(*market_data),
      std::move(*connection_notices), handle, std::move(shutdown), std::move(cancelled_entries));
  return session;
}

Result<BrokerSession> connect(const Config& config) {
  return connect(config, Timing{});
}

int32_t configured_client_id(const Config& config) {
  return config.broker.client_id.value_or(kDefaultClientId);
}

// Recognises the case by the text of the message, so it relies on failures being worded as "TWS
// error <code>: ". The colon after the number keeps a longer code that starts with the same digits
// from matching.
bool is_client_id_in_use(const Error& error) {
  return error.kind() == ErrorKind::BrokerRejected &&
         error.message().find(fmt::format("TWS error {}: ", kClientIdInUse)) != std::string::npos;
}

}  // namespace talvex::ibkr
