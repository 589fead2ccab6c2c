// The simulator's network side: one io_context thread serves HTTP with
// keep-alive, upgrades "/client/connector" to the Atmosphere push channel,
// moves the market and streams quotes. Platform state sits behind one lock;
// the records tests read sit behind another.

#include <utility>  // before Boost.Asio's awaitable, which uses std::exchange

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <boost/beast/websocket.hpp>

#include "atmosphere.h"
#include "platform.h"
#include "talvex/sim/dxtrade_sim.h"
#include "tls_front.h"

// Optimizing with sanitizers, GCC 12 loses track of Asio's matched
// operator new/delete for coroutine frames and warns at each coroutine.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace talvex::sim {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// Runs the simulated broker on 127.0.0.1. A request is recorded, may be delayed or answered by a
// configured fault, and otherwise goes through the route table to a handler, which works on
// Platform under state_mutex. The messages a change yields become frames, are posted to the io
// thread and wait in each channel's outbox for its writer. Channels belong to the io thread alone;
// records sit behind record_mutex, knobs and faults behind knob_mutex, stream times behind
// stream_mutex. Public methods run on the caller's thread and reach channels only by posting.
constexpr std::string_view kSessionCookie = "JSESSIONID";
// The load balancer cookie is set twice on the login page; only the later
// value routes to the node that knows the session.
constexpr std::string_view kBalancerCookie = "dx-lb";
constexpr std::string_view kBalancerNode = "node-b";
// 1 << 20 is 1048576 bytes. A larger body makes the read fail, which ends the connection without a
// reply.
constexpr size_t kBodyLimit = 1 << 20;
// Restarted before each request is read, so a keep-alive connection that stays silent this long is
// dropped. Push channels turn it off.
constexpr auto kIdleTimeout = std::chrono::minutes(5);

// Wall-clock time for orders and messages. Records and timers use the steady Clock, which cannot
// jump when the system time is set.
int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string random_token() {
  std::string uuid = random_uuid();
  std::erase(uuid, '-');
  return uuid;
}

// One frame queued for a channel; `close` ends the channel with a close frame.
struct Outgoing {
  std::string text{};
  // The types of the messages inside, kept for wait_for_message. Empty for the tracking id,
  // undecodable pieces and raw pushes.
  std::vector<std::string> types{};
  bool close = false;
};

// One open push channel. Its reader, its writer and the broadcasts all run on the io thread, so
// outbox and flags need no lock, and every access has to stay on that thread. Shared pointers keep
// the channel alive until the last coroutine using it has ended.
struct Channel {
  // wake takes its executor from ws, and members are initialised in the order of declaration, so
  // ws must stay declared above wake.
  Channel(uint64_t number, beast::tcp_stream stream)
      : number(number), ws(std::move(stream)), wake(ws.get_executor()) {}

  // Cancelling wake does nothing while the writer is busy sending; it then finds the frame when it
  // next looks at the outbox.
  void enqueue(Outgoing frame) {
    outbox.push_back(std::move(frame));
    wake.cancel();
  }

  uint64_t number;
  websocket::stream<beast::tcp_stream> ws;
  std::deque<Outgoing> outbox;
  asio::steady_timer wake;  // cancelled whenever the outbox gains a frame
  // Set when the reader or the writer stops. The writer leaves its loop on it, and a delayed
  // opening push is skipped.
  bool ended = false;
  bool closing = false;  // the server started the close handshake
};

// What the server answers to one HTTP request.
struct HttpReply {
  unsigned status = 200;
  std::string body{};
  std::string content_type = "application/json;charset=UTF-8";
  std::vector<std::string> set_cookies{};
  // Broadcast to the open channels only after the reply itself has been written.
  std::vector<PushMessage> pushes{};
  std::string location{};  // of a redirect
};

// Keeps the JSON content type and sets no cookies; switch_reply adds its own to the result.
HttpReply from_platform(PlatformReply reply) {
  return {.status = reply.status, .body = std::move(reply.body), .pushes = std::move(reply.pushes)};
}

// Splits "a=1; b=2" at the semicolons, drops the blanks before each name and skips pairs without
// "=". emplace keeps the first value of a repeated name, so a client that sends dx-lb twice is
// judged by the first. std::less<> allows lookups by string_view.
std::map<std::string, std::string, std::less<>> request_cookies(std::string_view header) {
  std::map<std::string, std::string, std::less<>> cookies;
  while (!header.empty()) {
    std::string_view pair = header.substr(0, header.find(';'));
    header.remove_prefix(std::min(header.size(), pair.size() + 1));
    while (pair.starts_with(' ')) pair.remove_prefix(1);
    size_t equals = pair.find('=');
    if (equals != std::string_view::npos)
      cookies.emplace(std::string(pair.substr(0, equals)), std::string(pair.substr(equals + 1)));
  }
  return cookies;
}

// An empty token leaves the meta tag out altogether, which is the page served when serve_csrf is
// off.
std::string login_page(std::string_view csrf) {
  std::string meta = csrf.empty() ? "" : fmt::format("  <meta name=\"csrf\" content=\"{}\">\n", csrf);
  return fmt::format(
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n  <meta charset=\"utf-8\">\n"
      "  <meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n{}"
      "  <title>DXtrade</title>\n  <link rel=\"stylesheet\" href=\"/static/app.css\">\n</head>\n"
      "<body>\n  <div id=\"root\" data-sso=\"false\">Loading…</div>\n"
      "  <script src=\"/static/app.js\"></script>\n</body>\n</html>\n",
      meta);
}

}  // namespace

// Holds the whole running server. Construction only builds the state and opens nothing; listen()
// binds the port and starts the thread.
struct DxTradeSim::Impl {
  explicit Impl(DxSimOptions opts)
      : options(std::move(opts)),
        io(std::in_place),
        acceptor(*io),
        csrf(random_token()),
        platform(options, now_ms()),
        knobs(options.knobs) {}

  // The order matters. stop() and join() come first, so from then on no other thread touches the
  // members. Suspended coroutines still sit in the io_context and refer to channels, mutexes and
  // platform, which is why it is destroyed here, before the members go.
  ~Impl() {
    io->stop();
    if (thread.joinable()) thread.join();
    channels.clear();
    acceptor.close();
    if (tls) tls->close();
    tls.reset();
    io.reset();  // destroys pending handlers while everything they reference lives
  }

  // --- Lifecycle --------------------------------------------------------------
  Result<void> listen() {
    beast::error_code ec;
    // With TLS the plain listener takes any free port and only the TLS
    // front connects to it.
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), options.tls ? 0 : options.port);
    acceptor.open(endpoint.protocol(), ec);
    // Each step runs only if those before it succeeded, so ec holds the first failure.
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
      return fail(Error::io(fmt::format("cannot listen on 127.0.0.1:{}: {}", options.port, ec.message())));
    // Read back because with port 0 the system chooses the number.
    port = acceptor.local_endpoint().port();
    if (options.tls) {
      auto front = TlsFront::start(*io, options.port, port);
      if (!front) return fail(front.error());
      tls = std::move(*front);
      // From here on the reported port is that of the TLS front, the one clients connect to.
      port = tls->port();
    }
    // The coroutines are only queued here and begin once run() executes, so port and tls are set
    // before any of them runs.
    spawn(accept_loop());
    if (options.market_tick.count() > 0) spawn(market_loop());
    // The pending accept keeps run() from returning until the destructor calls stop().
    thread = std::thread([this] { io->run(); });
    return {};
  }

  // Starts a coroutine that nobody waits for. Detached also drops an exception that leaves it, so
  // tasks handle their errors through error codes.
  template <class Awaitable>
  void spawn(Awaitable&& task) {
    asio::co_spawn(*io, std::forward<Awaitable>(task), asio::detached);
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      beast::error_code ec;
      tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      // An aborted wait or a closed acceptor ends the loop; any other error is taken as one failed
      // attempt and the next is awaited.
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
      if (ec) continue;
      // Each connection gets its own coroutine, so a slow client does not hold up accepting.
      spawn(serve_connection(beast::tcp_stream(std::move(socket)), next_connection++));
    }
  }

  // --- HTTP -------------------------------------------------------------------
  asio::awaitable<void> serve_connection(beast::tcp_stream stream, uint64_t connection) {
    // Lives as long as the connection: one read may already take in the start of the next request,
    // which has to be there on the next turn.
    beast::flat_buffer buffer;
    for (;;) {
      beast::error_code ec;
      // A parser handles a single message, so each request needs a new one with its limit set
      // again.
      http::request_parser<http::string_body> parser;
      parser.body_limit(kBodyLimit);
      stream.expires_after(kIdleTimeout);
      co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      http::request<http::string_body> request = parser.release();
      // Comes before delays and faults, so tests also see the requests that end in a failure or
      // redirect.
      std::string path = record_request(connection, request);

      // Only this connection waits on the timer; the others and the push channels go on.
      if (auto delay = fault_delay(path)) {
        asio::steady_timer timer(stream.get_executor(), *delay);
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      }
      // A fault wins over everything that follows, including the channel upgrade and the session
      // check.
      std::optional<HttpReply> reply = fault_reply(path);
      if (!reply && websocket::is_upgrade(request) && path == "/client/connector") {
        if (authenticated(request)) {
          // The idle limit would otherwise cut a channel that is merely quiet.
          stream.expires_never();
          // The stream moves into the channel, so there is no way back to HTTP and this coroutine
          // ends with the channel.
          co_await serve_channel(std::move(stream), std::move(request));
          co_return;
        }
        reply = HttpReply{.status = 401, .body = R"({"errorCode":"NOT_AUTHENTICATED"})"};
      }
      if (!reply) reply = route(request, path);

      http::response<http::string_body> response{static_cast<http::status>(reply->status), request.version()};
      response.set(http::field::server, "talvex-sim");
      response.set(http::field::content_type, reply->content_type);
      // insert adds a header line for each cookie, where set would replace the one before and
      // leave only the last.
      for (const std::string& cookie : reply->set_cookies) response.insert(http::field::set_cookie, cookie);
      if (!reply->location.empty()) response.set(http::field::location, reply->location);
      response.keep_alive(request.keep_alive());
      response.body() = std::move(reply->body);
      // Derives the length header from the body, so the body must be in place first.
      response.prepare_payload();
      co_await http::async_write(stream, response, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      // Posting the pushes after the write puts the answer ahead of the messages about the same
      // change.
      broadcast(reply->pushes);
      if (!request.keep_alive()) break;
    }
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  // Records the request; returns its path below the base path ("" when the
  // request is outside it).
  std::string record_request(uint64_t connection, const http::request<http::string_body>& request) {
    DxSimRequest record;
    record.received = Clock::now();
    record.connection = connection;
    record.method = std::string(request.method_string());
    record.target = std::string(request.target());
    record.body = request.body();
    for (const auto& field : request) record.headers.emplace_back(field.name_string(), field.value());
    // Copied while the record is still here: path() is a view into its target, and the record
    // moves away below.
    std::string path(record.path());
    {
      std::lock_guard lock(record_mutex);
      requests.push_back(std::move(record));
    }
    // Notified after the lock is released, so a woken waiter can take it at once.
    record_changed.notify_all();
    if (!path.starts_with(options.base_path)) return "";
    // With base path "/x", "/x/api/suggest" becomes "/api/suggest" and "/x" alone becomes "/".
    // Routes and fault maps use this shortened form.
    path.erase(0, options.base_path.size());
    return path.empty() ? "/" : path;
  }

  std::optional<std::chrono::milliseconds> fault_delay(const std::string& path) {
    std::lock_guard lock(knob_mutex);
    auto it = delays.find(path);
    return it == delays.end() ? std::nullopt : std::optional(it->second);
  }

  std::optional<HttpReply> fault_reply(const std::string& path) {
    std::lock_guard lock(knob_mutex);
    // extract removes the redirect as it finds it, so it answers one request, while a failure
    // stays until clear_faults. If a path has both, the first request is redirected and the next
    // ones fail.
    if (auto redirect = redirects.extract(path))
      return HttpReply{.status = redirect.mapped().first,
                       .content_type = "text/plain",
                       .location = redirect.mapped().second};
    auto it = failures.find(path);
    if (it == failures.end()) return std::nullopt;
    return HttpReply{.status = it->second.first, .body = it->second.second, .content_type = "text/plain"};
  }

  // The session is the login's JSESSIONID reached through the load
  // balancer node that holds it.
  bool authenticated(const http::request<http::string_body>& request) {
    // No Cookie header, or more than one, counts as not logged in.
    if (request.count(http::field::cookie) != 1) return false;
    beast::string_view header = request[http::field::cookie];
    auto cookies = request_cookies(std::string_view(header.data(), header.size()));
    auto session = cookies.find(kSessionCookie);
    auto node = cookies.find(kBalancerCookie);
    // A session sent with another node's cookie is refused even if its id is known.
    if (session == cookies.end() || node == cookies.end() || node->second != kBalancerNode) return false;
    // Taken only for the lookup and released on return, because the handler that follows locks the
    // same mutex and it is not recursive.
    std::lock_guard lock(state_mutex);
    return sessions.contains(session->second);
  }

  bool csrf_matches(const http::request<http::string_body>& request) {
    // Read for each request, so a test can switch the check on or off while the server runs.
    if (!knobs_snapshot().serve_csrf) return true;
    return request.count("X-CSRF-Token") == 1 && request["X-CSRF-Token"] == csrf;
  }

  using Handler = HttpReply (Impl::*)(const http::request<http::string_body>&, const DxSimRequest&);
  // One line of the table that route() searches. needs_session demands the CSRF token as well as
  // the session.
  struct Route {
    http::verb method;
    std::string_view path;
    Handler handler;
    bool needs_session;
  };

  // Looks for the path first and then the method: an unknown path gives 404, a known one with
  // another method 405. The session is checked before the token, so a request lacking both gets
  // 401 and not 403.
  HttpReply route(const http::request<http::string_body>& request, const std::string& path) {
    static const Route routes[] = {
        {http::verb::get, "/", &Impl::login_page_reply, false},
        {http::verb::post, "/api/auth/login", &Impl::login_reply, false},
        {http::verb::post, "/api/prospectiveMetrics/orders/single", &Impl::precheck_reply, true},
        {http::verb::post, "/api/orders/single", &Impl::order_reply, true},
        {http::verb::delete_, "/api/orders/cancel", &Impl::cancel_reply, true},
        {http::verb::post, "/api/positions/close", &Impl::close_reply, true},
        {http::verb::get, "/api/suggest", &Impl::suggest_reply, true},
        {http::verb::get, "/api/instruments/info", &Impl::instrument_info_reply, true},
        {http::verb::post, "/api/accounts/switch", &Impl::switch_reply, true},
        {http::verb::put, "/api/instruments/subscribeInstrumentSymbols", &Impl::subscribe_instruments_reply,
         true},
        {http::verb::put, "/api/marketdata", &Impl::market_data_reply, true},
        {http::verb::post, "/api/orders/historyToOrders", &Impl::history_reply, true},
    };
    bool path_known = false;
    for (const Route& candidate : routes) {
      if (candidate.path != path) continue;
      path_known = true;
      if (candidate.method != request.method()) continue;
      if (candidate.needs_session && !authenticated(request))
        return from_platform(error_reply(401, "NOT_AUTHENTICATED", "no valid session"));
      if (candidate.needs_session && !csrf_matches(request))
        return from_platform(error_reply(403, "INVALID_CSRF_TOKEN", "missing or wrong X-CSRF-Token"));
      // Handlers use this argument only for query(), which reads nothing but the target.
      DxSimRequest query;
      query.target = std::string(request.target());
      return (this->*candidate.handler)(request, query);
    }
    if (path_known) return from_platform(error_reply(405, "METHOD_NOT_ALLOWED", "method not allowed"));
    return from_platform(error_reply(404, "NOT_FOUND", fmt::format("no resource {}", path)));
  }

  // --- Handlers ---------------------------------------------------------------
  HttpReply login_page_reply(const http::request<http::string_body>&, const DxSimRequest&) {
    // The JSESSIONID handed out below is not entered in sessions, so it opens nothing until a
    // login replaces it.
    bool serve_csrf = knobs_snapshot().serve_csrf;
    return {.body = login_page(serve_csrf ? csrf : ""),
            .content_type = "text/html;charset=UTF-8",
            .set_cookies = {
                fmt::format("{}={}; Path=/; HttpOnly", kSessionCookie, random_token()),
                "DXT_LOCALE=en_US; Path=/; Max-Age=31536000; SameSite=Lax",
                fmt::format("{}=node-a; Path=/", kBalancerCookie),
                fmt::format("{}={}; Path=/; HttpOnly", kBalancerCookie, kBalancerNode),
            }};
  }

  HttpReply login_reply(const http::request<http::string_body>& request, const DxSimRequest&) {
    // With exceptions off, broken JSON comes back as a discarded value. The tests below run in
    // order, so a member is read only once it is known to exist.
    json body = json::parse(request.body(), nullptr, false);
    if (body.is_discarded() || !body.is_object() || !body.contains("username") ||
        !body.contains("password") || !body["username"].is_string() || !body["password"].is_string())
      return from_platform(error_reply(400, "INVALID_REQUEST", "username and password are required"));
    std::string username = body["username"].get<std::string>();
    if (username != options.username || body["password"].get<std::string>() != options.password) {
      // A refused login still answers with status 200; the client has to read "successful".
      json answer = {{"loginInfoTO",
                      {{"successful", false},
                       {"errorMessage", "Invalid login or password"},
                       {"userLogin", username},
                       {"passwordExpired", false}}}};
      return {.body = answer.dump()};
    }
    std::string session = random_token();
    {
      std::lock_guard lock(state_mutex);
      // Earlier sessions stay valid, so several logins can be used side by side, while
      // last_session names only the newest.
      sessions.insert(session);
      last_session = session;
    }
    json answer = {{"loginInfoTO",
                    {{"successful", true},
                     {"errorMessage", nullptr},
                     {"userLogin", username},
                     {"passwordExpired", false},
                     {"sessionTimeoutMinutes", 30}}}};
    return {.body = answer.dump(),
            .set_cookies = {fmt::format("{}={}; Path=/; HttpOnly; SameSite=Lax", kSessionCookie, session),
                            fmt::format("DXT_AUTH={}; Path=/api; HttpOnly", random_token())}};
  }

  // Runs one operation on the platform with state_mutex held and wraps its answer. The operation
  // must not take that mutex again, or the io thread would wait for itself.
  template <class Operation>
  HttpReply with_platform(Operation operation) {
    std::lock_guard lock(state_mutex);
    return from_platform(operation(platform));
  }

  HttpReply precheck_reply(const http::request<http::string_body>& request, const DxSimRequest&) {
    return with_platform([&](Platform& p) { return p.precheck(request.body()); });
  }
  HttpReply order_reply(const http::request<http::string_body>& request, const DxSimRequest&) {
    return with_platform([&](Platform& p) { return p.place_order(request.body(), now_ms()); });
  }
  // Takes its ids from the query. A missing one is passed on as an empty string, which leaves the
  // answer to Platform.
  HttpReply cancel_reply(const http::request<http::string_body>&, const DxSimRequest& query) {
    return with_platform([&](Platform& p) {
      return p.cancel_order(query.query("accountId").value_or(""), query.query("orderChainId").value_or(""),
                            now_ms());
    });
  }
  HttpReply close_reply(const http::request<http::string_body>& request, const DxSimRequest&) {
    return with_platform([&](Platform& p) { return p.close_position(request.body(), now_ms()); });
  }
  HttpReply suggest_reply(const http::request<http::string_body>&, const DxSimRequest& query) {
    return with_platform([&](Platform& p) { return p.suggest(query.query("text").value_or("")); });
  }
  HttpReply instrument_info_reply(const http::request<http::string_body>&, const DxSimRequest& query) {
    return with_platform([&](Platform& p) { return p.instrument_info(query.query("symbol").value_or("")); });
  }
  HttpReply switch_reply(const http::request<http::string_body>&, const DxSimRequest& query) {
    std::string account = query.query("accountId").value_or("");
    HttpReply reply = with_platform([&](Platform& p) { return p.switch_account(account); });
    // A refused switch leaves the client's account cookie as it was.
    if (reply.status == 200) reply.set_cookies.push_back(fmt::format("DXT_ACCOUNT={}; Path=/", account));
    return reply;
  }
  HttpReply subscribe_instruments_reply(const http::request<http::string_body>& request,
                                        const DxSimRequest&) {
    return with_platform([&](Platform& p) { return p.subscribe_instruments(request.body()); });
  }
  HttpReply market_data_reply(const http::request<http::string_body>& request, const DxSimRequest&) {
    return with_platform([&](Platform& p) { return p.subscribe_market_data(request.body()); });
  }
  HttpReply history_reply(const http::request<http::string_body>&, const DxSimRequest& query) {
    return with_platform([&](Platform& p) {
      return p.order_history(query.query("from").value_or(""), query.query("to").value_or(""));
    });
  }

  // --- Push channel -----------------------------------------------------------
  asio::awaitable<void> serve_channel(beast::tcp_stream stream, http::request<http::string_body> request) {
    auto channel = std::make_shared<Channel>(next_socket++, std::move(stream));
    channel->ws.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& response) { response.set(http::field::server, "talvex-sim"); }));
    beast::error_code ec;
    // The request was moved into this coroutine, so it outlives the handshake. A failed handshake
    // returns before the channel is entered anywhere.
    co_await channel->ws.async_accept(request, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    channels.emplace(channel->number, channel);
    set_open_channels(channels.size());

    // Nothing suspends between entering the channel in the map and this call, so the tracking id
    // is the first frame even if a broadcast is already posted.
    channel->enqueue({.text = tracking_id_frame(random_uuid())});
    spawn(opening_push(channel));
    spawn(read_channel(channel));
    // This coroutine lasts as long as the writer and cleans up after it. The reader and the
    // opening push run beside it, each with its own shared pointer.
    co_await write_channel(channel);
    // Ends a read still pending, whatever stopped the writer.
    beast::error_code ignored;
    channel->ws.next_layer().socket().close(ignored);
    // Broadcasts that run from here on no longer find the channel.
    channels.erase(channel->number);
    set_open_channels(channels.size());
  }

  asio::awaitable<void> opening_push(std::shared_ptr<Channel> channel) {
    // Taken before the delay, so send_accounts counts as it stood when the client connected;
    // frames_for reads the knobs again later.
    DxSimKnobs current = knobs_snapshot();
    if (current.accounts_delay.count() > 0) {
      beast::error_code ec;
      asio::steady_timer timer(*io, current.accounts_delay);
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    // The client may have gone during the delay.
    if (channel->ended) co_return;
    std::vector<PushMessage> messages;
    {
      // The lock covers only the building of the messages and is never held across a co_await,
      // which would block the io thread's other work.
      std::lock_guard lock(state_mutex);
      messages = platform.opening_push(current.send_accounts);
    }
    for (Outgoing& frame : frames_for(messages)) channel->enqueue(std::move(frame));
  }

  // Reads until the client closes or the connection fails; the client never
  // sends anything else that matters.
  asio::awaitable<void> read_channel(std::shared_ptr<Channel> channel) {
    beast::flat_buffer buffer;
    beast::error_code ec;
    for (;;) {
      co_await channel->ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      buffer.consume(buffer.size());
    }
    // The closed error means that a close handshake took place. If the server began it, the
    // client's part is only an answer and is not counted.
    if (ec == websocket::error::closed && !channel->closing) {
      std::lock_guard lock(record_mutex);
      ++client_closes;
    }
    record_changed.notify_all();
    // Set before the wake-up, so that the writer finds it on resuming and leaves its loop.
    channel->ended = true;
    channel->wake.cancel();
  }

  // Alone sends the channel's data frames, since a websocket allows one write at a time; all
  // others just queue. Ends on a close frame, a failed write or the reader's signal.
  asio::awaitable<void> write_channel(std::shared_ptr<Channel> channel) {
    beast::error_code ec;
    while (!channel->ended) {
      if (channel->outbox.empty()) {
        // This point in time is never reached. enqueue and the reader wake the writer by
        // cancelling the wait, so the error in ec is the normal case and is not looked at.
        channel->wake.expires_at(Clock::time_point::max());
        co_await channel->wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        continue;
      }
      Outgoing frame = std::move(channel->outbox.front());
      channel->outbox.pop_front();
      if (frame.close) {
        // Tells read_channel that the handshake is the server's. Frames queued earlier have gone
        // out by now; those queued after the close frame are dropped.
        channel->closing = true;
        co_await channel->ws.async_close(websocket::close_code::normal,
                                         asio::redirect_error(asio::use_awaitable, ec));
        break;
      }
      // Recorded just before the write, so a frame a test finds here may not have reached the
      // client yet.
      record_frame(channel->number, frame);
      co_await channel->ws.async_write(asio::buffer(frame.text),
                                       asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
    }
    channel->ended = true;
  }

  void record_frame(uint64_t socket, const Outgoing& frame) {
    // Without recording, waits for frames find nothing new and run into their timeout.
    if (!knobs_snapshot().record_frames) return;
    {
      std::lock_guard lock(record_mutex);
      frames.push_back({.socket = socket, .text = frame.text, .message_types = frame.types});
    }
    record_changed.notify_all();
  }

  void set_open_channels(size_t count) {
    {
      std::lock_guard lock(record_mutex);
      open_channels = count;
    }
    record_changed.notify_all();
  }

  // The frames that carry these messages, with the knobs in force.
  std::vector<Outgoing> frames_for(const std::vector<PushMessage>& messages) {
    DxSimKnobs current = knobs_snapshot();
    std::vector<Outgoing> result;
    auto add_garbage = [&] {
      // These frames carry no types, so wait_for_message does not match them.
      if (current.undecodable_pieces)
        for (std::string& text : undecodable_frames()) result.push_back({.text = std::move(text)});
    };
    for (const PushMessage& message : messages) {
      // Three messages make one frame with three types when coalescing, and three frames
      // otherwise. Undecodable pieces then precede only the first message, instead of each one.
      if (current.coalesce_messages && !result.empty()) {
        result.back().text += atmosphere_message(envelope_json(message));
        result.back().types.push_back(message.type);
        continue;
      }
      add_garbage();
      result.push_back({.text = atmosphere_message(envelope_json(message)), .types = {message.type}});
    }
    return result;
  }

  // Queues frames on every open channel; callable from any thread.
  void broadcast_frames(std::vector<Outgoing> frames) {
    if (frames.empty()) return;
    // The frames move into the handler, which runs on the io thread and may touch the channels. It
    // serves those open when it runs, not those open at the call, and each gets its own copy.
    asio::post(*io, [this, frames = std::move(frames)] {
      for (auto& [number, channel] : channels)
        for (const Outgoing& frame : frames) channel->enqueue(frame);
    });
  }

  void broadcast(const std::vector<PushMessage>& messages) { broadcast_frames(frames_for(messages)); }

  void end_channels(bool with_close_frame) {
    asio::post(*io, [this, with_close_frame] {
      for (auto& [number, channel] : channels) {
        if (with_close_frame) {
          // Waits behind the frames already queued, so the client still receives them before the
          // close.
          channel->enqueue({.close = true});
        } else {
          // An abrupt end without a close frame: pending reads and writes fail. The map entry is
          // removed later by serve_channel, so this loop's iterator stays valid.
          beast::error_code ignored;
          channel->ws.next_layer().socket().shutdown(tcp::socket::shutdown_both, ignored);
          channel->ws.next_layer().socket().close(ignored);
        }
      }
    });
  }

  // --- Market -----------------------------------------------------------------
  asio::awaitable<void> market_loop() {
    asio::steady_timer timer(*io);
    for (;;) {
      // Counted from now, so the time a step takes is added to the interval.
      timer.expires_after(options.market_tick);
      beast::error_code ec;
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      std::vector<PushMessage> pushes;
      {
        // Released before the broadcast, which needs only the knobs and a post.
        std::lock_guard lock(state_mutex);
        pushes = platform.market_step(now_ms());
      }
      broadcast(pushes);
    }
  }

  // Sends numbered quotes by elapsed time, not by timer ticks, so late wake-ups are made up in a
  // burst. At 1000 per second, 3.5 ms after the start 3 + 1 = 4 quotes are due; the + 1 sends the
  // first at once. A count of 0 never ends by itself. The stream is taken by value because the
  // coroutine outlives its caller.
  asio::awaitable<void> quote_stream(DxSimQuoteStream stream, uint64_t generation) {
    asio::steady_timer timer(*io);
    Clock::time_point start = Clock::now();
    uint64_t sent = 0;
    // A new stream or a stop raises stream_generation, which ends this one at its next turn.
    while (stream_generation == generation && (stream.count == 0 || sent < stream.count)) {
      double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
      auto due = static_cast<uint64_t>(elapsed * stream.per_second) + 1;
      if (stream.count != 0) due = std::min(due, stream.count);
      for (; sent < due; ++sent) send_stream_quote(stream.symbol, sent + 1);
      timer.expires_after(std::chrono::milliseconds(1));
      beast::error_code ec;
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
    }
  }

  // The number is the price: quote 7 has bid 7, ask 7.5 and mark 7.25, so a receiver can tell
  // which quote it got and spot gaps. It goes straight to the channels, which is allowed on the io
  // thread, and bypasses frames_for, so coalescing and undecodable pieces do not apply.
  void send_stream_quote(const std::string& symbol, uint64_t n) {
    double price = static_cast<double>(n);
    json item = {{"symbol", symbol},
                 {"bid", price},
                 {"ask", price + 0.5},
                 {"markPrice", price + 0.25},
                 {"date", now_ms()}};
    Outgoing frame{.text = atmosphere_message(envelope_json({"QUOTE", nullptr, json::array({item})})),
                   .types = {"QUOTE"}};
    {
      // Noted before queueing, so a latency measured from it includes the wait in the outbox.
      std::lock_guard lock(stream_mutex);
      stream_send_times.push_back(Clock::now());
    }
    // Stored after the send time, so whoever reads n here can already look up its time.
    stream_sent.store(n);
    for (auto& [number, channel] : channels) channel->enqueue(frame);
  }

  // Returns a copy, so callers work on one consistent set of knobs without holding the lock.
  DxSimKnobs knobs_snapshot() {
    std::lock_guard lock(knob_mutex);
    return knobs;
  }

  // Waits until done holds or the time is up and returns its last result. done runs with
  // record_mutex held and is tested before the first wait, so a record made earlier counts at
  // once.
  template <class Predicate>
  bool wait_records(std::chrono::milliseconds timeout, Predicate done) {
    std::unique_lock lock(record_mutex);
    return record_changed.wait_for(lock, timeout, done);
  }

  // Must stay first: platform and knobs are built from it, in the order of declaration.
  DxSimOptions options;
  std::optional<asio::io_context> io;  // first: outlives every socket and handler
  tcp::acceptor acceptor;
  std::thread thread;
  // Written only in listen(), before the thread starts, and therefore read without a lock.
  uint16_t port = 0;
  std::unique_ptr<TlsFront> tls;  // only with options.tls
  // Constant for the life of the server, so any thread may read it. It is shared by all sessions.
  const std::string csrf;

  // io thread only.
  std::map<uint64_t, std::shared_ptr<Channel>> channels;
  uint64_t next_connection = 1;
  uint64_t next_socket = 1;

  // Guards platform, sessions and last_session. It may be held while knob_mutex is taken, as the
  // push methods do, so the two must never be locked the other way round.
  mutable std::mutex state_mutex;
  Platform platform;
  std::set<std::string> sessions;
  std::string last_session;

  // Guards the request and frame lists and the two counters below; each change to them that a wait
  // looks for is followed by a notify on record_changed.
  mutable std::mutex record_mutex;
  mutable std::condition_variable record_changed;
  std::vector<DxSimRequest> requests;
  std::vector<DxSimFrame> frames;
  size_t open_channels = 0;
  size_t client_closes = 0;

  // Guards the knobs and the three fault maps, whose keys are paths below the base path.
  mutable std::mutex knob_mutex;
  DxSimKnobs knobs;
  std::map<std::string, std::pair<unsigned, std::string>> failures;
  std::map<std::string, std::chrono::milliseconds> delays;
  std::map<std::string, std::pair<unsigned, std::string>> redirects;  // status, location

  // Atomic because callers raise it from their own thread while the stream on the io thread
  // compares it.
  std::atomic<uint64_t> stream_generation{0};
  std::atomic<uint64_t> stream_sent{0};
  mutable std::mutex stream_mutex;
  std::vector<Clock::time_point> stream_send_times;
};

// --- Public interface ---------------------------------------------------------

Result<std::unique_ptr<DxTradeSim>> DxTradeSim::start(DxSimOptions options) {
  // "/x" passes and so does an empty path; "x", "/x/" and "/" are refused. Paths are joined by
  // simple concatenation, so a trailing slash would be doubled.
  if (!options.base_path.empty() && (!options.base_path.starts_with('/') || options.base_path.ends_with('/')))
    return fail(Error::config("base path must start with \"/\" and not end with one"));
  auto impl = std::make_unique<Impl>(std::move(options));
  // On failure impl is destroyed on return; its destructor copes with a thread that never started.
  if (auto listening = impl->listen(); !listening) return fail(listening.error());
  return std::unique_ptr<DxTradeSim>(new DxTradeSim(std::move(impl)));
}

DxTradeSim::DxTradeSim(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DxTradeSim::~DxTradeSim() = default;

uint16_t DxTradeSim::port() const {
  return impl_->port;
}
std::string DxTradeSim::base_url() const {
  return fmt::format("{}://127.0.0.1:{}{}", impl_->tls ? "https" : "http", impl_->port,
                     impl_->options.base_path);
}
std::vector<std::string> DxTradeSim::tls_handshake_errors() const {
  // Empty when the server runs without TLS.
  return impl_->tls ? impl_->tls->handshake_errors() : std::vector<std::string>{};
}
uint64_t DxTradeSim::tls_handshakes() const {
  return impl_->tls ? impl_->tls->handshakes() : 0;
}
std::string DxTradeSim::csrf_token() const {
  return impl_->csrf;
}
// The session of the latest successful login, or an empty string before the first.
std::string DxTradeSim::session_id() const {
  std::lock_guard lock(impl_->state_mutex);
  return impl_->last_session;
}

// Returns a copy, so the caller can walk through it while the server goes on recording.
std::vector<DxSimRequest> DxTradeSim::requests() const {
  std::lock_guard lock(impl_->record_mutex);
  return impl_->requests;
}

std::vector<DxSimFrame> DxTradeSim::frames() const {
  std::lock_guard lock(impl_->record_mutex);
  return impl_->frames;
}

// Lets a later wait match only new records. The channel and close counts are left alone.
void DxTradeSim::clear_records() {
  std::lock_guard lock(impl_->record_mutex);
  impl_->requests.clear();
  impl_->frames.clear();
}

// Gives a copy of the earliest matching request, recorded before or during the wait, or nullopt on
// timeout. match runs under record_mutex and must not call methods of this class that read the
// records, which would lock it again.
std::optional<DxSimRequest> DxTradeSim::wait_for_request(
    const std::function<bool(const DxSimRequest&)>& match, std::chrono::milliseconds timeout) const {
  std::optional<DxSimRequest> found;
  impl_->wait_records(timeout, [&] {
    auto it = std::ranges::find_if(impl_->requests, match);
    if (it != impl_->requests.end()) found = *it;
    return found.has_value();
  });
  return found;
}

std::optional<DxSimRequest> DxTradeSim::wait_for_request(std::string_view method, std::string_view path,
                                                         std::chrono::milliseconds timeout) const {
  // Recorded targets keep the base path, so it is put in front of the short path given here. The
  // query string plays no part in the comparison.
  std::string full_path = impl_->options.base_path + std::string(path);
  return wait_for_request(
      [&](const DxSimRequest& request) { return request.method == method && request.path() == full_path; },
      timeout);
}

std::optional<DxSimFrame> DxTradeSim::wait_for_frame(const std::function<bool(const DxSimFrame&)>& match,
                                                     std::chrono::milliseconds timeout) const {
  std::optional<DxSimFrame> found;
  impl_->wait_records(timeout, [&] {
    auto it = std::ranges::find_if(impl_->frames, match);
    if (it != impl_->frames.end()) found = *it;
    return found.has_value();
  });
  return found;
}

// Finds coalesced messages too, since a frame lists the type of each message it carries.
std::optional<DxSimFrame> DxTradeSim::wait_for_message(std::string_view type,
                                                       std::chrono::milliseconds timeout) const {
  return wait_for_frame(
      [&](const DxSimFrame& frame) {
        return std::ranges::find(frame.message_types, type) != frame.message_types.end();
      },
      timeout);
}

size_t DxTradeSim::open_websockets() const {
  std::lock_guard lock(impl_->record_mutex);
  return impl_->open_channels;
}

size_t DxTradeSim::client_close_frames() const {
  std::lock_guard lock(impl_->record_mutex);
  return impl_->client_closes;
}

// Asks for exactly this number, so a count that is reached and left again before the waiter looks
// can be missed.
bool DxTradeSim::wait_for_open_websockets(size_t count, std::chrono::milliseconds timeout) const {
  return impl_->wait_records(timeout, [&] { return impl_->open_channels == count; });
}

bool DxTradeSim::wait_for_client_close_frames(size_t count, std::chrono::milliseconds timeout) const {
  // This counter only grows, so "at least" cannot miss the moment.
  return impl_->wait_records(timeout, [&] { return impl_->client_closes >= count; });
}

// Sends the text as it is, without envelope or knobs, and records it without a type.
void DxTradeSim::push_raw(std::string frame) {
  impl_->broadcast_frames({Outgoing{.text = std::move(frame)}});
}

void DxTradeSim::push(std::string_view type, const json& account_id, const json& body) {
  impl_->broadcast({PushMessage{std::string(type), account_id, body}});
}

// Building and posting both happen under the lock, so another push made under it cannot slip in
// between with newer state and be queued first.
void DxTradeSim::push_accounts() {
  std::lock_guard lock(impl_->state_mutex);
  impl_->broadcast({impl_->platform.accounts_message()});
}
void DxTradeSim::push_metrics(const std::string& account_id) {
  std::lock_guard lock(impl_->state_mutex);
  impl_->broadcast({impl_->platform.metrics_message(account_id)});
}
void DxTradeSim::push_positions(const std::string& account_id) {
  std::lock_guard lock(impl_->state_mutex);
  impl_->broadcast({impl_->platform.positions_message(account_id)});
}
void DxTradeSim::push_orders(const std::string& account_id) {
  std::lock_guard lock(impl_->state_mutex);
  impl_->broadcast({impl_->platform.orders_message(account_id)});
}
void DxTradeSim::push_instruments() {
  std::lock_guard lock(impl_->state_mutex);
  impl_->broadcast({impl_->platform.instruments_message({})});
}
void DxTradeSim::push_short_locate_destinations() {
  std::lock_guard lock(impl_->state_mutex);
  impl_->broadcast({impl_->platform.short_locate_message()});
}

// Broadcasts the pushes the platform returns, those for fills the new price causes included.
void DxTradeSim::set_price(std::string_view symbol, double bid, double ask) {
  std::lock_guard lock(impl_->state_mutex);
  impl_->broadcast(impl_->platform.set_price(symbol, bid, ask, now_ms()));
}

void DxTradeSim::start_quote_stream(DxSimQuoteStream stream) {
  {
    std::lock_guard lock(impl_->stream_mutex);
    impl_->stream_send_times.clear();
    // An endless stream gets room for 1 << 16 = 65536 times up front, so that the vector seldom
    // has to grow while quotes are timed.
    impl_->stream_send_times.reserve(stream.count != 0 ? stream.count : 1 << 16);
  }
  impl_->stream_sent.store(0);
  uint64_t generation = ++impl_->stream_generation;
  // Started from the io thread. The bare pointer holds because the destructor stops that thread
  // and destroys waiting handlers before Impl goes.
  asio::post(*impl_->io, [impl = impl_.get(), stream = std::move(stream), generation] {
    impl->spawn(impl->quote_stream(stream, generation));
  });
}

// Does not wait: quotes due in the current turn may still go out after the return.
void DxTradeSim::stop_quote_stream() {
  ++impl_->stream_generation;
}
uint64_t DxTradeSim::quote_stream_sent() const {
  return impl_->stream_sent.load();
}

// Quotes count from 1 and the vector from 0; nullopt for 0 and for a quote not yet sent.
std::optional<Clock::time_point> DxTradeSim::quote_stream_send_time(uint64_t n) const {
  std::lock_guard lock(impl_->stream_mutex);
  if (n == 0 || n > impl_->stream_send_times.size()) return std::nullopt;
  return impl_->stream_send_times[n - 1];
}

std::string DxTradeSim::current_account() const {
  std::lock_guard lock(impl_->state_mutex);
  return impl_->platform.current_account();
}
json DxTradeSim::orders_json(const std::string& account_id) const {
  std::lock_guard lock(impl_->state_mutex);
  return impl_->platform.orders_json(account_id);
}
json DxTradeSim::positions_json(const std::string& account_id) const {
  std::lock_guard lock(impl_->state_mutex);
  return impl_->platform.positions_json(account_id);
}
json DxTradeSim::metrics_json(const std::string& account_id) const {
  std::lock_guard lock(impl_->state_mutex);
  return impl_->platform.metrics_json(account_id);
}

// Answers each request to the path with this status and a plain-text body until clear_faults; a
// second call for the path replaces the first.
void DxTradeSim::fail_path(std::string path, unsigned status, std::string body) {
  std::lock_guard lock(impl_->knob_mutex);
  impl_->failures[std::move(path)] = {status, std::move(body)};
}
// Holds back each request to the path. With a failure or redirect set as well, the wait comes
// first and then that answer.
void DxTradeSim::delay_path(std::string path, std::chrono::milliseconds delay) {
  std::lock_guard lock(impl_->knob_mutex);
  impl_->delays[std::move(path)] = delay;
}
// Good for one request only; set it again for another.
void DxTradeSim::redirect_path(std::string path, unsigned status, std::string location) {
  std::lock_guard lock(impl_->knob_mutex);
  impl_->redirects[std::move(path)] = {status, std::move(location)};
}
void DxTradeSim::clear_faults() {
  std::lock_guard lock(impl_->knob_mutex);
  impl_->failures.clear();
  impl_->delays.clear();
  impl_->redirects.clear();
}
// Returns at once; wait_for_open_websockets(0, ...) tells when the channels are gone.
void DxTradeSim::close_websockets() {
  impl_->end_channels(true);
}
void DxTradeSim::drop_websockets() {
  impl_->end_channels(false);
}

// change runs under knob_mutex, so it must not call knobs(), the fault setters or a push method,
// which would lock it again. Other threads see all its changes together.
void DxTradeSim::update_knobs(const std::function<void(DxSimKnobs&)>& change) {
  std::lock_guard lock(impl_->knob_mutex);
  change(impl_->knobs);
}
DxSimKnobs DxTradeSim::knobs() const {
  return impl_->knobs_snapshot();
}

}  // namespace talvex::sim
