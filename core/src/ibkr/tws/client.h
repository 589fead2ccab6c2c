#pragma once
// A client of the TWS socket API, as TWS and IB Gateway speak it.
//
// One reader thread per connection decodes incoming messages and hands each
// to the subscriptions it concerns. Requests may be made from any thread;
// they go out in order of arrival, at most 45 in any second (TWS drops a
// client that sends more than 50), so a burst waits rather than fails.
// When the connection closes every subscription ends, so blocked waits
// return. Dropping the last reference to the Client closes the socket.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tws/encoder.h"
#include "tws/messages.h"
#include "tws/wire.h"

namespace talvex::tws {

using Milliseconds = std::chrono::milliseconds;

struct ClientOptions {
  // Bound on the TCP connect.
  Milliseconds connect_timeout{10'000};
  // Bound on the handshake: from the version exchange to the first next
  // valid order id, which tells that TWS accepted the session.
  Milliseconds handshake_timeout{15'000};
  // Bound on one-shot requests (managed accounts, matching symbols,
  // contract details).
  Milliseconds request_timeout{10'000};
  // Receives one line per message that could not be decoded (it is
  // dropped); may be empty.
  std::function<void(std::string_view)> on_diagnostic;
};

namespace detail {
class Connection;
struct ItemQueue;
}  // namespace detail

// Takes the items a subscription handed over (see Subscription::hand_over),
// in arrival order, and leaves `items` empty; false to stop receiving them.
using ItemBatch = std::deque<InMessage>;
using ItemHandler = std::function<bool(ItemBatch& items)>;

// The items one request receives, in arrival order, until it ends: by its
// end marker (for requests that have one), by a TWS error for it, when it is
// cancelled, or when the connection closes. Dropping it cancels the request.
class Subscription {
 public:
  Subscription(std::shared_ptr<detail::ItemQueue> queue, std::function<void()> cancel);
  Subscription(Subscription&&) noexcept;
  Subscription& operator=(Subscription&&) noexcept;
  ~Subscription();

  // Waits for the next item; nothing once the subscription has ended and
  // its items are taken.
  std::optional<InMessage> next();
  // Waits at most `timeout`; nothing on time-out or end (see ended()).
  std::optional<InMessage> next_for(Milliseconds timeout);
  // Never waits.
  std::optional<InMessage> try_next();
  // True once no further item will arrive (queued items may remain).
  bool ended() const;
  // Why it ended, when a TWS error or a closed connection ended it.
  std::optional<TwsError> error() const;
  // Ends the subscription and sends TWS the request's cancel message.
  void cancel();
  // From now on the items go to `handler` instead of waiting for next():
  // the connection's reader thread calls it itself after each read of the
  // socket that brought items, so no other thread is woken for them. The
  // items already queued are handed over at once, on the calling thread.
  // The handler runs once at a time, and is let go when the subscription
  // ends or the handler returns false.
  void hand_over(ItemHandler handler);

 private:
  std::shared_ptr<detail::ItemQueue> queue_;
  std::function<void()> cancel_;
};

// The connection's socket, for a thread that reads it itself while it
// waits (the terminal's loop), so that what arrives wakes no other thread:
// while a share lives, the reader thread leaves the socket to it, and reads
// only what the share leaves unread for two looks 50 ms apart, until it
// reads again. Messages are dispatched as the reader thread would.
class ReadingShare {
 public:
  explicit ReadingShare(std::shared_ptr<detail::Connection> connection);
  ~ReadingShare();
  ReadingShare(const ReadingShare&) = delete;
  ReadingShare& operator=(const ReadingShare&) = delete;

  // Readable when TWS has sent something.
  int fd() const;
  // Reads and dispatches what has arrived, without waiting; false once the
  // connection is closed.
  bool read_available();

 private:
  std::shared_ptr<detail::Connection> connection_;
};

// The details a contract details request delivers, until its end marker
// or the bound.
TwsResult<std::vector<ContractDetails>> collect_contract_details(Subscription& answer, Milliseconds bound);

class Client {
 public:
  // Connects to "host:port", exchanges versions, starts the API session
  // with `client_id` and waits for the first next valid order id.
  static TwsResult<std::shared_ptr<Client>> connect(std::string_view address, int client_id,
                                                    ClientOptions options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  int server_version() const;
  // The connection time TWS reported in the handshake.
  const std::string& connection_time() const;
  int client_id() const { return client_id_; }
  bool is_connected() const;
  // Shares the reading of the socket (see ReadingShare); the share does not
  // keep the Client, only the connection's state.
  std::unique_ptr<ReadingShare> share_reading();

  // A fresh order id: the counter advances by one on every call, so no id is
  // handed out twice.
  int next_order_id();
  // The first of `count` consecutive fresh order ids, taken at once so that
  // no other caller's id falls between them.
  int next_order_ids(int count);

  // Asks TWS for the login's account codes and waits for them.
  TwsResult<std::vector<std::string>> managed_accounts();

  // Position rows of every account, then PositionEnd, then updates until
  // cancelled.
  TwsResult<Subscription> positions();
  // AccountSummaryRow items, then AccountSummaryEnd, then updates until
  // cancelled.
  TwsResult<Subscription> account_summary(std::string_view group, std::string_view tags);
  // OpenOrder, OrderStatus and Notice items of all clients; ends after the
  // OpenOrderEnd it delivers.
  TwsResult<Subscription> all_open_orders();
  // Every order status, open order, execution, commission report and order
  // notice for the whole session; it never ends on its own.
  TwsResult<Subscription> order_updates();
  // PnlUpdate items for `account` (no model code).
  TwsResult<Subscription> pnl(std::string_view account);

  // Sends the order; no answer is awaited (it reaches order_updates()).
  TwsResult<void> place_order(int order_id, const Contract& contract, const OrderRequest& order);
  // Sends the cancel; the subscription delivers the order statuses and
  // notices TWS sends for that order from then on.
  TwsResult<Subscription> cancel_order(int order_id, std::string_view manual_cancel_time);

  TwsResult<std::vector<ContractDescription>> matching_symbols(std::string_view pattern);
  TwsResult<std::vector<ContractDetails>> contract_details(const Contract& contract);
  // Sends the contract details request without waiting: ContractDetails
  // items, then ContractDetailsEnd, which ends it (see
  // collect_contract_details).
  TwsResult<Subscription> request_contract_details(const Contract& contract);

  // Asks for this kind of market data on the lines opened from now on:
  // 1 live only, 3 delayed where live data is not subscribed.
  TwsResult<void> request_market_data_type(int type);
  // Opens a streaming market data line for `contract` (no generic ticks, no
  // snapshot) under a fresh ticker id, which it returns; the line's items
  // reach market_data().
  TwsResult<int> request_market_data(const Contract& contract);
  // Closes a line; its ticker id names nothing from then on.
  TwsResult<void> cancel_market_data(int ticker_id);
  // TickPrice and MarketDataType items of every line, and every notice TWS
  // sends for an open line's ticker id (those never reach other
  // subscriptions), for the whole session; it never ends on its own.
  TwsResult<Subscription> market_data();
  // Notices not tied to a request (id -1): TWS losing or regaining its
  // servers, data farms going down or coming back. For the whole session.
  TwsResult<Subscription> connection_notices();
  // Delivers nothing and ends when the connection closes: a thread that
  // waits on it notices TWS going away at once, without holding the
  // Client (and so the connection) itself.
  TwsResult<Subscription> connection_end();

 private:
  Client(std::shared_ptr<detail::Connection> connection, int client_id);

  std::shared_ptr<detail::Connection> connection_;
  std::thread reader_;
  int client_id_;
};

}  // namespace talvex::tws
