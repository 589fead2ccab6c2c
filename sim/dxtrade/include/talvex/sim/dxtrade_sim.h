#pragma once
// A local DXtrade web platform: the login page and login, the REST paths
// under "/api/", and the Atmosphere push channel at "/client/connector",
// served over plain HTTP on 127.0.0.1. It keeps a small simulated market
// (a random walk per symbol) and per-account orders, positions and figures,
// and pushes every change on the channel the way the platform does.
//
// Tests start it in-process on an ephemeral port; `talvex-sim dxtrade` runs
// it in the foreground as the demo broker. Every public member is safe to
// call from any thread; the network runs on one internal thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "talvex/error.h"

namespace talvex::sim {

using namespace std::chrono_literals;

struct DxSimAccount {
  std::string id;
  std::string code;  // "accountCode"
  bool paper = true;
  std::string cash_type = "MARGIN";
  std::string currency = "USD";
  double cash = 100'000.0;  // opening cash balance
};

struct DxSimInstrument {
  int64_t id = 0;
  std::string symbol;
  std::string description;
  std::string type = "STOCK";
  double price = 100.0;  // opening mid price
  // The price grid as instrument info gives it: "priceIncrement" (left out
  // when absent) and "precision".
  std::optional<double> price_increment = 0.01;
  int precision = 2;
};

// Behaviour that tests switch while the simulator runs (see update_knobs).
struct DxSimKnobs {
  // The login page carries the anti-forgery meta tag; REST calls must then
  // echo the token in X-CSRF-Token.
  bool serve_csrf = true;
  // The channel's opening push includes ACCOUNTS; false: it never does.
  bool send_accounts = true;
  // Delay between the tracking-id frame and the opening push of a channel.
  std::chrono::milliseconds accounts_delay{0};
  // Messages of one change (an order fill: ORDERS, POSITIONS,
  // ACCOUNT_METRICS) go in one frame back to back, as Atmosphere's message
  // size tracking may deliver them; false: one frame per message.
  bool coalesce_messages = false;
  // Every message frame is preceded by frames a client cannot turn into a
  // message: padding followed by an envelope without type, and a JSON
  // object cut short.
  bool undecodable_pieces = false;
  // Keep a copy of every frame sent (off for long quote streams).
  bool record_frames = true;
};

struct DxSimOptions {
  uint16_t port = 0;      // 0: an ephemeral port
  std::string base_path;  // "" or e.g. "/x": every path is served below it
  std::string username = "demo";
  std::string password = "demo";
  std::vector<DxSimAccount> accounts;        // empty: two paper accounts and one live one
  std::vector<DxSimInstrument> instruments;  // empty: a handful of US stocks
  std::string current_account;               // empty: the first account
  uint64_t seed = 42;                        // of the market's random walk
  // How often the market moves and quotes of subscribed symbols go out;
  // zero: prices change only through set_price.
  std::chrono::milliseconds market_tick{500};
  // Earlier orders of the day, filled or cancelled, that an order-history
  // request brings back.
  bool seed_history = true;
  // Serve https/wss instead, with a self-signed certificate made at start:
  // clients that verify certificates refuse it.
  bool tls = false;
  DxSimKnobs knobs;
};

// One HTTP request as received (the WebSocket upgrade included).
struct DxSimRequest {
  uint64_t connection = 0;  // TCP connection number, from 1
  std::string method;
  std::string target;                                        // path and query as received
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  std::string body;
  std::chrono::steady_clock::time_point received{};  // when the whole request had been read

  // The target before "?".
  std::string_view path() const;
  // A query value, percent-decoded; absent when the name is not there.
  std::optional<std::string> query(std::string_view name) const;
  // The first header of that name (case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
  std::vector<std::string> header_names() const;
};

// One WebSocket text frame sent by the simulator.
struct DxSimFrame {
  uint64_t socket = 0;  // channel number, from 1
  std::string text{};
  std::vector<std::string> message_types{};  // of the messages it carries, in order
};

// A quote stream for benchmarks: QUOTE messages for one symbol, each in its
// own frame, whose prices encode the message's sequence number n (from 1):
// bid = n, ask = n + 0.5, markPrice = n + 0.25; "date" is the send time in
// milliseconds since the epoch.
struct DxSimQuoteStream {
  std::string symbol = "AAPL";
  double per_second = 1000.0;
  uint64_t count = 0;  // 0: until stop_quote_stream
};

class DxTradeSim {
 public:
  // Listens on 127.0.0.1 and serves until destroyed.
  static Result<std::unique_ptr<DxTradeSim>> start(DxSimOptions options = {});
  ~DxTradeSim();
  DxTradeSim(const DxTradeSim&) = delete;
  DxTradeSim& operator=(const DxTradeSim&) = delete;

  uint16_t port() const;
  // "http://127.0.0.1:{port}" (https with TLS) followed by the base path.
  std::string base_url() const;
  // The anti-forgery token of the login page.
  std::string csrf_token() const;
  // The session cookie value of the last successful login (empty before).
  std::string session_id() const;

  // --- Recorded traffic -----------------------------------------------------
  std::vector<DxSimRequest> requests() const;
  std::vector<DxSimFrame> frames() const;
  void clear_records();
  // Waits (bounded) for a recorded request or frame matching the predicate,
  // looking at everything recorded so far first.
  std::optional<DxSimRequest> wait_for_request(const std::function<bool(const DxSimRequest&)>& match,
                                               std::chrono::milliseconds timeout = 10s) const;
  std::optional<DxSimRequest> wait_for_request(std::string_view method, std::string_view path,
                                               std::chrono::milliseconds timeout = 10s) const;
  std::optional<DxSimFrame> wait_for_frame(const std::function<bool(const DxSimFrame&)>& match,
                                           std::chrono::milliseconds timeout = 10s) const;
  // A frame carrying a message of that type ("ORDERS", "QUOTE", ...).
  std::optional<DxSimFrame> wait_for_message(std::string_view type,
                                             std::chrono::milliseconds timeout = 10s) const;
  // Channels currently open, and close frames received from clients.
  size_t open_websockets() const;
  size_t client_close_frames() const;
  bool wait_for_open_websockets(size_t count, std::chrono::milliseconds timeout = 10s) const;
  bool wait_for_client_close_frames(size_t count, std::chrono::milliseconds timeout = 10s) const;

  // --- Pushes to every open channel -----------------------------------------
  // The text as one frame, unchanged.
  void push_raw(std::string frame);
  // One message "{len}|{json}" with the envelope {"accountId","body","type"}.
  void push(std::string_view type, const nlohmann::json& account_id, const nlohmann::json& body);
  void push_accounts();
  void push_metrics(const std::string& account_id);
  void push_positions(const std::string& account_id);
  void push_orders(const std::string& account_id);
  void push_instruments();
  void push_short_locate_destinations();

  // --- Market and platform state --------------------------------------------
  // Sets a symbol's quote, pushes it to subscribers and fills resting orders
  // the new prices cross.
  void set_price(std::string_view symbol, double bid, double ask);
  void start_quote_stream(DxSimQuoteStream stream);
  void stop_quote_stream();
  uint64_t quote_stream_sent() const;
  // Send time (steady clock) of stream message n, when it was sent.
  std::optional<std::chrono::steady_clock::time_point> quote_stream_send_time(uint64_t n) const;

  std::string current_account() const;
  // The platform's JSON lists, as the channel carries them.
  nlohmann::json orders_json(const std::string& account_id) const;
  nlohmann::json positions_json(const std::string& account_id) const;
  nlohmann::json metrics_json(const std::string& account_id) const;

  // --- Faults ---------------------------------------------------------------
  // Requests to this path (below the base path, without query) are answered
  // with the status and body instead.
  void fail_path(std::string path, unsigned status, std::string body = {});
  // Requests to this path are answered only after the delay.
  void delay_path(std::string path, std::chrono::milliseconds delay);
  // The next request to this path is answered with a redirect (301, 302,
  // 307...) to the location; later ones are served again.
  void redirect_path(std::string path, unsigned status, std::string location);
  void clear_faults();
  // With TLS: handshakes begun, and why each failed one failed ("http
  // request" when a client spoke plain HTTP to the port).
  uint64_t tls_handshakes() const;
  std::vector<std::string> tls_handshake_errors() const;
  // Ends every channel: with a close frame, or by cutting the TCP connection.
  void close_websockets();
  void drop_websockets();
  void update_knobs(const std::function<void(DxSimKnobs&)>& change);
  DxSimKnobs knobs() const;

 private:
  struct Impl;
  explicit DxTradeSim(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace talvex::sim

// `talvex-sim dxtrade [options]`: runs the simulator until SIGINT/SIGTERM.
int run_dxtrade_sim(int argc, char** argv);
