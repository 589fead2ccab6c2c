#pragma once
// A scripted broker for the terminal's own logic: a handle that records
// every call and answers with set results, a streamer whose event queue the
// test feeds, and an App wired to them.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "app/app.h"
#include "talvex/broker.h"
#include "talvex/channel.h"

namespace talvex::testing {

struct PlacedOrder {
  std::string symbol;
  std::string side;
  double quantity;
  std::string order_type;
  std::optional<double> price;
  std::string tif;
  bool has_position_effect;
  bool has_instrument_id;
  std::optional<Protection> protection = std::nullopt;
};

class FakeHandle : public BrokerHandle {
 public:
  explicit FakeHandle(BrokerType broker = BrokerType::DxTrade, bool snapshots = false)
      : broker_(broker), snapshots_(snapshots) {}

  Result<std::string> place_order(const OrderRequest& order) const override {
    answering("place");
    std::lock_guard lock(mutex_);
    requests.push_back(order);
    placed.push_back(PlacedOrder{order.symbol, std::string(side_text(order.side)), order.quantity,
                                 std::string(order_type_text(order.type)), order.price,
                                 std::string(tif_text(order.tif)), order.position_effect.has_value(),
                                 order.instrument_id.has_value(), order.protection});
    return place_result;
  }
  Result<std::string> cancel_order(std::string_view account_id, std::string_view order_id) const override {
    answering("cancel");
    std::lock_guard lock(mutex_);
    cancels.emplace_back(std::string(account_id), std::string(order_id));
    if (cancel_answer) return cancel_answer(order_id);
    return cancel_result;
  }
  Result<std::string> close_position(std::string_view position_code, std::string_view symbol) const override {
    answering("close");
    std::lock_guard lock(mutex_);
    closes.emplace_back(std::string(position_code), std::string(symbol));
    return close_result;
  }
  Result<std::vector<SymbolSuggest>> search_symbol(std::string_view query) const override {
    {
      std::lock_guard lock(mutex_);
      searches.emplace_back(query);
    }
    if (search) return search(query);
    return std::vector<SymbolSuggest>{};
  }
  Result<Instrument> get_instrument_info(std::string_view) const override { return Instrument{}; }
  Result<void> switch_account(std::string_view account_id) const override {
    answering("switch");
    std::lock_guard lock(mutex_);
    switches.emplace_back(account_id);
    return switch_result;
  }
  Result<void> subscribe_quotes(std::span<const std::string_view> symbols) const override {
    std::lock_guard lock(mutex_);
    subscriptions.emplace_back(symbols.begin(), symbols.end());
    return {};
  }
  Result<std::vector<Position>> get_positions() const override {
    answering("positions");
    std::lock_guard lock(mutex_);
    ++position_fetches;
    return positions_result;
  }
  Result<std::vector<Order>> get_orders() const override {
    std::lock_guard lock(mutex_);
    ++order_fetches;
    return orders_result;
  }
  BrokerType broker_type() const override { return broker_; }
  Result<void> request_order_history(int64_t from_ms, int64_t to_ms) const override {
    std::lock_guard lock(mutex_);
    history_requests.emplace_back(from_ms, to_ms);
    return history_result;
  }
  void disconnect() const override {
    std::lock_guard lock(mutex_);
    ++disconnects;
  }
  bool serves_snapshots() const override { return snapshots_; }
  bool closes_positions() const override { return closes_at_broker; }
  bool may_cancel(const Order& order) const override { return !cancellable || cancellable(order); }

  // False for a broker without a close request.
  bool closes_at_broker = true;
  // Runs inside every call that places, cancels, closes, switches or
  // fetches positions, before it answers: a test's slow broker.
  std::function<void()> while_answering;

  // Answers each cancel by its order id, in place of cancel_result.
  std::function<Result<std::string>(std::string_view)> cancel_answer;
  // Which orders cancel_order takes (none set: all).
  std::function<bool(const Order&)> cancellable;

  // Answers the symbol search (set before use; none: no suggestions).
  std::function<Result<std::vector<SymbolSuggest>>(std::string_view)> search;

  // Answers (set before use).
  Result<std::string> place_result = std::string("OK");
  Result<std::string> cancel_result = std::string("cancelled");
  Result<std::string> close_result = std::string("closed");
  Result<void> switch_result;
  Result<void> history_result;
  Result<std::vector<Position>> positions_result = std::vector<Position>{};
  Result<std::vector<Order>> orders_result = std::vector<Order>{};

  // Calls seen.
  mutable std::vector<PlacedOrder> placed;
  mutable std::vector<OrderRequest> requests;  // place_order's requests whole
  mutable std::vector<std::pair<std::string, std::string>> cancels;
  mutable std::vector<std::pair<std::string, std::string>> closes;
  mutable std::vector<std::string> switches;
  mutable std::vector<std::string> searches;
  mutable std::vector<std::vector<std::string>> subscriptions;
  mutable std::vector<std::pair<int64_t, int64_t>> history_requests;
  mutable int position_fetches = 0;
  mutable int order_fetches = 0;
  mutable int disconnects = 0;
  // Those calls by name, in the order they came (read while a worker may
  // add to them).
  std::vector<std::string> calls_seen() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // When each of those calls came.
  std::vector<std::chrono::steady_clock::time_point> call_times() const {
    std::lock_guard lock(mutex_);
    return call_times_;
  }

 private:
  void answering(const char* call) const {
    {
      std::lock_guard lock(mutex_);
      calls_.emplace_back(call);
      call_times_.push_back(std::chrono::steady_clock::now());
    }
    if (while_answering) while_answering();
  }

  mutable std::mutex mutex_;
  mutable std::vector<std::string> calls_;
  mutable std::vector<std::chrono::steady_clock::time_point> call_times_;
  BrokerType broker_;
  bool snapshots_;
};

// Hands out the event queue on start (keeping the sending end for the
// test), or fails with `error`.
class FakeStreamer : public BrokerStreamer {
 public:
  explicit FakeStreamer(std::shared_ptr<std::optional<Sender<BrokerEvent>>> sender_slot,
                        std::optional<Error> error = std::nullopt)
      : sender_slot_(std::move(sender_slot)), error_(std::move(error)) {}

  Result<StreamStart> start() override {
    if (error_) return fail(*error_);
    auto [sender, receiver] = channel<BrokerEvent>();
    *sender_slot_ = std::move(sender);
    return StreamStart{std::move(receiver), std::thread([] {})};
  }

 private:
  std::shared_ptr<std::optional<Sender<BrokerEvent>>> sender_slot_;
  std::optional<Error> error_;
};

inline Account account(std::string id, std::optional<bool> paper = true) {
  Account result;
  result.id = std::move(id);
  result.paper_money = paper;
  return result;
}

inline Position position(std::string symbol, double quantity) {
  Position result;
  result.symbol = std::move(symbol);
  result.quantity = quantity;
  return result;
}

inline Order order(std::string id, std::string instrument, std::string time, std::string status = "WORKING") {
  Order result;
  result.orderId = std::move(id);
  result.instrument = std::move(instrument);
  result.transactionTime = std::move(time);
  result.status = std::move(status);
  return result;
}

// A working protective order for AAPL (a SELL of `type`, "STOP" or
// "LIMIT"), linked to its entry by the entry's orderId.
inline Order protective_order(std::string id, std::string parent, std::string type, std::string time) {
  Order child = order(std::move(id), "AAPL", std::move(time));
  child.side = "SELL";
  child.type = std::move(type);
  OrderLink link;
  link.linkType = "PARENT";
  link.linkedOrder = std::move(parent);
  child.links = std::vector<OrderLink>{link};
  return child;
}

// A FILLED order whose single leg opens or closes a position ("OPENING" /
// "CLOSING"), filled in full at `price`.
inline Order filled_order(std::string id, std::string instrument, std::string side, std::string effect,
                          double price, double filled, std::string time) {
  Order result = order(std::move(id), std::move(instrument), std::move(time), "FILLED");
  result.side = std::move(side);
  result.averagePrice = price;
  result.filledQuantity = filled;
  result.quantity = filled;
  OrderLeg leg;
  leg.positionEffect = std::move(effect);
  result.legs = std::vector<OrderLeg>{leg};
  return result;
}

// A private directory for the journal and the config, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "talvex-app-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// An App whose journal lives in `dir`.
inline std::unique_ptr<App> make_app(const TempDir& dir, Config config = {}) {
  auto app = std::make_unique<App>(std::move(config));
  app->session.journal_path = dir.path() / "orders.db";
  // Each broker call answers before the key handler returns.
  app->session.make_actions = run_actions_inline;
  return app;
}

// The app's connection; one without a handle is made when there is none,
// for a test that gives the screen a state of its own.
inline Connection& connection(App& app) {
  if (!app.session.connection) app.session.connection.emplace(app.session.config.broker.broker_type, AppState{});
  return *app.session.connection;
}

// The app's connection with `handle` as its link.
inline Connection& connect_double(App& app, std::shared_ptr<const BrokerHandle> handle) {
  Connection& made = connection(app);
  made.broker = handle->broker_type();
  made.handle = std::move(handle);
  return made;
}

// The open pop-up of type P; an empty one is opened when another mode
// shows.
template <class P>
P& popup(App& app) {
  if (!std::holds_alternative<P>(app.view.mode)) app.view.mode = P{};
  return std::get<P>(app.view.mode);
}

// True when the mode shown is P.
template <class P>
bool showing(const App& app) {
  return std::holds_alternative<P>(app.view.mode);
}

// Runs loop passes (without a terminal) until `done` or five seconds.
template <class Done>
bool pass_until(App& app, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    update_from_broker(app);
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

}  // namespace talvex::testing
