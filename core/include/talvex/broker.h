#pragma once
// The contract between the broker-neutral core and the broker adapters: the
// events that stream threads send to the terminal, the request/response
// handle, and the streamer that starts the stream threads.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "talvex/channel.h"
#include "talvex/config.h"
#include "talvex/error.h"
#include "talvex/shared_orders.h"
#include "talvex/trading.h"
#include "talvex/types.h"

namespace talvex {

// The login's accounts and the account the broker considers current.
struct AccountsUpdated {
  std::vector<Account> accounts;
  std::optional<Account> current;
};
// The broker's current account changed to this id.
struct AccountSwitched {
  std::string account_id;
};
// New figures for one account (an empty id stands for the current account).
struct MetricsUpdated {
  std::string account_id;
  AccountMetrics metrics;
};
// The whole order list of one account (replaces, not a delta).
struct OrdersUpdated {
  std::string account_id;
  SharedOrders orders;
};
// The whole position list of one account.
struct PositionsUpdated {
  std::string account_id;
  std::vector<Position> positions;
};
// Instrument reference data, merged by symbol.
struct InstrumentsUpdated {
  std::vector<Instrument> instruments;
};
// One quote update; absent fields leave stored values unchanged.
struct QuoteUpdated {
  PriceQuote quote;
  // True when the quote is the symbol's whole picture, so a price it lacks
  // is gone (a side the market withdrew); otherwise it carries only what
  // changed.
  bool whole = false;
};
struct ShortLocateDestinationsUpdated {
  std::vector<std::string> destinations;
};
// A stream read timed out without traffic; the state ignores it.
struct Heartbeat {};
// The broker has no market data for this symbol (not subscribed, no
// permission, a competing session); `code` and `text` are the broker's own.
// The state ignores it; the terminal shows it.
struct MarketDataFailed {
  std::string symbol;
  int code = 0;
  std::string text;
};
// What the broker's own link to its servers is doing.
enum class ConnectionNoticeKind {
  Lost,              // the broker lost its servers; nothing moves until restored
  Restored,          // back, but subscriptions were lost (the adapter renews them)
  RestoredDataKept,  // back with every subscription intact
  FarmBroken,        // one data farm is down (quotes, history or contract data)
};
// A notice about the broker's connection, with the broker's code and text.
// The state ignores it; the terminal shows it.
struct ConnectionNotice {
  ConnectionNoticeKind kind = ConnectionNoticeKind::Lost;
  int code = 0;
  std::string text;
};

// A protected entry whose orders never all reached the broker (the link
// failed between them) and were cancelled at the next connect; `entry_id`
// is the entry's broker order id. The state ignores it; the terminal shows
// it.
struct ProtectedEntryCancelled {
  std::string entry_id;
};

using BrokerEvent =
    std::variant<AccountsUpdated, AccountSwitched, MetricsUpdated, OrdersUpdated, PositionsUpdated,
                 InstrumentsUpdated, QuoteUpdated, ShortLocateDestinationsUpdated, Heartbeat,
                 MarketDataFailed, ConnectionNotice, ProtectedEntryCancelled>;

// Request/response operations of one broker session. Shared between the
// terminal's main thread and the adapter's stream threads: every operation
// is const and callable from any thread; implementations guard their own
// mutable session data.
class BrokerHandle {
 public:
  virtual ~BrokerHandle() = default;

  // Sends `order`; each adapter turns the request into its own wire form.
  // Success: a broker-specific confirmation shown as "Sent: {}".
  virtual Result<std::string> place_order(const OrderRequest& order) const = 0;
  // order_id: for DXtrade, the order chain id.
  virtual Result<std::string> cancel_order(std::string_view account_id, std::string_view order_id) const = 0;
  // position_code: the position's positionKey.positionCode, empty when absent.
  virtual Result<std::string> close_position(std::string_view position_code,
                                             std::string_view symbol) const = 0;
  virtual Result<std::vector<SymbolSuggest>> search_symbol(std::string_view query) const = 0;
  virtual Result<Instrument> get_instrument_info(std::string_view symbol) const = 0;
  virtual Result<void> switch_account(std::string_view account_id) const = 0;
  virtual Result<void> subscribe_quotes(std::span<const std::string_view> symbols) const {
    (void)symbols;
    return {};
  }
  virtual Result<std::vector<Position>> get_positions() const { return std::vector<Position>{}; }
  virtual Result<std::vector<Order>> get_orders() const { return std::vector<Order>{}; }
  // Which broker this is (its name in the configuration: broker_type_name).
  virtual BrokerType broker_type() const = 0;
  // The orders arrive later as OrdersUpdated events.
  virtual Result<void> request_order_history(int64_t from_ms, int64_t to_ms) const {
    (void)from_ms;
    (void)to_ms;
    return {};
  }
  virtual void disconnect() const {}
  // True when get_positions/get_orders return real snapshots; a handle that
  // keeps their defaults returns empty lists that must not be applied.
  virtual bool serves_snapshots() const { return false; }
  // True when close_position closes a position at the broker. False when
  // the broker has no such request: the terminal then closes it with a
  // limit order for the whole quantity at the quote.
  virtual bool closes_positions() const { return true; }
  // False when cancel_order would refuse `order` without asking the broker:
  // on IBKR an order another API client placed, or one entered in TWS.
  virtual bool may_cancel(const Order& order) const {
    (void)order;
    return true;
  }
  // Keeps quotes coming for every symbol of the watchlist `symbols` (which
  // replaces the one before); a symbol that left it may stop. Returns how
  // many of them the broker serves no quotes for, for lack of market data
  // lines. By default every symbol is subscribed.
  virtual Result<std::size_t> watch_quotes(std::span<const std::string_view> symbols) const {
    if (auto subscribed = subscribe_quotes(symbols); !subscribed) return std::unexpected(subscribed.error());
    return 0;
  }
};

// What a started streamer hands back: the receiving end of the event queue
// and the first stream thread (the terminal detaches it).
struct StreamStart {
  Receiver<BrokerEvent> events;
  std::thread thread;
};

// Starts a session's stream threads. start() consumes the streamer: call it
// once, then drop the object.
class BrokerStreamer {
 public:
  virtual ~BrokerStreamer() = default;
  virtual Result<StreamStart> start() = 0;
};

}  // namespace talvex
