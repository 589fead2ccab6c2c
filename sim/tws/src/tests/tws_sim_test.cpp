// The simulator driven by a raw socket client: the client library's own
// request encoder and answer decoder on one side, the simulator on the
// other, so that both agree on every field layout exercised here.

#include "talvex/sim/tws_sim.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <variant>

#include <gtest/gtest.h>

#include "tws/decoder.h"
#include "tws/encoder.h"
#include "tws/protocol.h"
#include "tws/wire.h"

namespace talvex::sim {
namespace {

using namespace std::chrono_literals;
namespace in = tws::in;
// Upper bound for a single wait. Reads and waits return as soon as what they wait for arrives, so
// the full five seconds are spent only when something fails to come.
constexpr auto kWait = 5000ms;

// Reports a failed start through ADD_FAILURE rather than an ASSERT macro, because the fatal macros
// need a function that returns void. The caller owns the simulator, which lives to the end of the
// test body.
std::unique_ptr<TwsSim> start_sim(TwsSimConfig config = TwsSimConfig::demo()) {
  auto sim = TwsSim::start(std::move(config));
  if (!sim) ADD_FAILURE() << sim.error().display();
  return sim ? std::move(*sim) : nullptr;
}

// Takes the id from the first NUL-terminated field. Without a NUL, find gives npos and the whole
// payload is parsed. A field that isn't an integer gives -1.
int message_id(std::string_view payload) {
  return static_cast<int>(tws::parse_integer(payload.substr(0, payload.find('\0'))).value_or(-1));
}

// The message id counts as a field here, so a position message cut to 5 fields is the id and four
// values. The handshake answer has no id, and its field 0 is the server version.
std::vector<std::string> fields_of(std::string_view payload) {
  std::vector<std::string> fields;
  tws::FieldReader reader(payload);
  while (!reader.at_end()) fields.push_back(*reader.read_string());
  return fields;
}

// A TWS API client at the byte level: POSIX socket, explicit framing.
class RawClient {
 public:
  // A failed connect is stored, not reported: some tests expect ECONNREFUSED, and others probe the
  // port until the simulator listens again. errno is read straight after the call, before another
  // call can overwrite it.
  explicit RawClient(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) connect_errno_ = errno;
  }
  // Closing here is what ends the probing connections written as RawClient(port).connect_errno():
  // the temporary dies with the full expression. Copying is deleted because two objects would
  // close the same descriptor.
  ~RawClient() { ::close(fd_); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  int connect_errno() const { return connect_errno_; }

  // False when the peer has already closed or reset the connection.
  bool send(std::string_view bytes) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
    // would end the whole test process. A partial write counts as a failure too.
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // Adds the length prefix that every message after the handshake needs. The handshake's opening
  // bytes go through send directly, since handshake_prefix builds them complete.
  bool send_message(std::string_view payload) { return send(tws::frame_message(payload)); }

  // The next payload; nothing at the timeout or once the peer has closed.
  std::optional<std::string> next(std::chrono::milliseconds timeout = kWait) {
    // The deadline is fixed once, so a payload that arrives in several pieces can't stretch the
    // wait beyond the timeout.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      // The buffer is tried before the socket, because one recv can bring several messages. It
      // also comes before the closed_ check, so payloads received ahead of the close are still
      // handed out, one per call.
      auto payload = splitter_.next();
      if (payload && *payload) return std::move(**payload);
      if (closed_) return std::nullopt;
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd readable{fd_, POLLIN, 0};
      // A timeout or an interrupted poll goes round again, and the deadline check above decides
      // whether to give up.
      if (::poll(&readable, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      ssize_t size = ::recv(fd_, buffer, sizeof buffer, 0);
      // Zero is an orderly close and a negative size an error such as a reset. Both set closed_,
      // and the next turn of the loop returns nothing if the splitter holds no whole payload.
      if (size <= 0) {
        closed_ = true;
      } else {
        splitter_.feed(std::string_view(buffer, size));
      }
    }
  }

  // Payloads up to and including the first one with this message id.
  std::vector<std::string> until(int id) {
    std::vector<std::string> payloads;
    // The timeout applies to each message, not to the whole call, so steady traffic of other kinds
    // keeps the search going. On failure the payloads read so far are returned, and the result is
    // empty only if none came.
    while (auto payload = next()) {
      payloads.push_back(*payload);
      if (message_id(*payload) == id) return payloads;
    }
    ADD_FAILURE() << "no message " << id << " before the timeout or the end of the connection";
    return payloads;
  }

  // True once the peer has closed the connection (or reset it).
  bool closed_by_peer() {
    // Reads and discards what is left, since a close becomes visible only after the bytes before
    // it. A connection that stays open but silent gives false after kWait.
    while (next()) {
    }
    return closed_;
  }

  // Bytes fed to the splitter that haven't formed a returned payload. After a close, a remainder
  // here shows that the last frame was cut short.
  std::size_t unread_bytes() const { return splitter_.buffered(); }

  // Sends the prefix and version range; returns the handshake answer's
  // fields (server version, connection time).
  std::vector<std::string> handshake(int min_version = tws::kMinClientVersion,
                                     int max_version = tws::kMaxClientVersion) {
    // An empty result covers a failed send, a close and a timeout alike, so tests of refused
    // connections check for emptiness and then ask closed_by_peer.
    if (!send(tws::handshake_prefix(min_version, max_version))) return {};
    auto answer = next();
    return answer ? fields_of(*answer) : std::vector<std::string>{};
  }

  // Handshake and START_API; returns the server version and leaves the
  // connection after the managed accounts, the next valid id and the three
  // data-farm notices.
  int start_api(int client_id, int max_version = tws::kMaxClientVersion) {
    // Each failure gives 0, which no negotiated version equals, so callers can compare the result
    // with the expected version. A client id in use ends here as well: the refusal notice is read
    // as the first of the five messages, then the close makes next() return nothing.
    auto answer = handshake(tws::kMinClientVersion, max_version);
    if (answer.empty()) return 0;
    if (!send_message(tws::encode_start_api(client_id))) return 0;
    // Reading the login messages here means that the first payload a test sees afterwards belongs
    // to its own request.
    for (int i = 0; i < 5; ++i) {
      if (!next()) return 0;
    }
    return std::stoi(answer[0]);
  }

 private:
  int fd_ = -1;
  int connect_errno_ = 0;
  // Set only inside next() and never cleared, so a close by the peer goes unnoticed until the
  // client reads.
  bool closed_ = false;
  tws::FrameSplitter splitter_;
};

// Three things can go wrong: decoding fails, it yields no message, or the message is of another
// type. Each is recorded as a failure, and a default T is returned so that the test continues with
// mismatching values instead of dereferencing nothing. The server version must be the negotiated
// one, because field layouts depend on it.
template <class T>
T decode(std::string_view payload, int server_version) {
  auto message = tws::decode_message(payload, server_version);
  EXPECT_TRUE(message.has_value()) << (message ? "" : message.error().message);
  if (!message || !*message || !std::holds_alternative<T>(**message)) {
    ADD_FAILURE() << "unexpected message " << message_id(payload);
    return T{};
  }
  return std::get<T>(**message);
}

// ---- Handshake ----

TEST(TwsSimHandshake, NegotiatesThenAnnouncesAccountsAndRecordsStartApi) {
  auto sim = start_sim();
  RawClient client(sim->port());
  auto answer = client.handshake(100, 176);
  ASSERT_EQ(answer.size(), 2u);
  EXPECT_EQ(answer[0], "176");
  EXPECT_FALSE(answer[1].empty());  // connection time

  client.send_message(tws::encode_start_api(2001));
  auto accounts = decode<tws::ManagedAccounts>(*client.next(), 176);
  EXPECT_EQ(accounts.accounts, (std::vector<std::string>{"DU1234567", "U7654321"}));
  EXPECT_EQ(decode<tws::NextValidId>(*client.next(), 176).order_id, 100);
  auto notice = decode<tws::Notice>(*client.next(), 176);
  // The id -1 marks a notice that answers no particular request or order. Only the first of the
  // three data-farm notices is read here.
  EXPECT_EQ(notice.id, -1);
  EXPECT_EQ(notice.code, 2104);

  // The simulator keeps what it receives as split fields, so the record is compared with the
  // client encoder's own output split the same way.
  auto start = sim->wait_for_message(tws::out::kStartApi, kWait);
  ASSERT_TRUE(start);
  EXPECT_EQ(start->fields, fields_of(tws::encode_start_api(2001)));
  auto connections = sim->connections();
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_EQ(connections[0].version_range, "v100..176");
  EXPECT_EQ(connections[0].server_version, 176);
  EXPECT_EQ(connections[0].client_id, 2001);
  EXPECT_TRUE(connections[0].open);
}

TEST(TwsSimHandshake, ServerVersionIsTheHighestBothSidesSpeak) {
  struct Case {
    int sim_max, offered_min, offered_max, expected;  // expected 0: disconnected
  };
  // The result is the lower of the two maxima: 193 against 150 gives 150, and 128 against 176
  // gives 128. It must also lie in both ranges. An offer from 194 starts above the simulator's
  // 193, and an offer up to 99 would settle on 99, below what the simulator accepts; both are
  // disconnected.
  for (auto [sim_max, offered_min, offered_max, expected] :
       {Case{193, 100, 176, 176}, Case{193, 100, 150, 150}, Case{128, 100, 176, 128}, Case{193, 194, 200, 0},
        Case{193, 80, 99, 0}}) {
    SCOPED_TRACE(fmt::format("sim max {}, offered v{}..{}", sim_max, offered_min, offered_max));
    TwsSimConfig config = TwsSimConfig::demo();
    config.max_server_version = sim_max;
    auto sim = start_sim(config);
    RawClient client(sim->port());
    auto answer = client.handshake(offered_min, offered_max);
    if (expected == 0) {
      EXPECT_TRUE(answer.empty());
      EXPECT_TRUE(client.closed_by_peer());
    } else {
      ASSERT_FALSE(answer.empty());
      EXPECT_EQ(answer[0], std::to_string(expected));
    }
  }
}

TEST(TwsSimHandshake, ClientIdInUseIsRefusedWithNotice326) {
  auto sim = start_sim();
  // Stays open to the end of the test, which keeps client id 2001 taken while the second
  // connection asks for it.
  RawClient first(sim->port());
  ASSERT_EQ(first.start_api(2001), 176);

  RawClient second(sim->port());
  second.handshake();
  second.send_message(tws::encode_start_api(2001));
  // The notice is the first message after START_API: a refused client gets no accounts and no next
  // valid id.
  auto refusal = decode<tws::Notice>(*second.next(), 176);
  EXPECT_EQ(refusal.code, 326);
  EXPECT_TRUE(second.closed_by_peer());

  RawClient third(sim->port());
  EXPECT_EQ(third.start_api(2002), 176);
  // The first and third connections remain. The count is waited for, not read once, because the
  // simulator may record the second one's close a little later.
  EXPECT_TRUE(sim->wait_for_open_connections(2, kWait));
}

// ---- Snapshots ----

TEST(TwsSimSnapshots, PositionsOfEveryAccountThenEnd) {
  auto sim = start_sim();
  RawClient client(sim->port());
  ASSERT_EQ(client.start_api(2001), 176);
  client.send_message(tws::encode_request_positions());
  auto payloads = client.until(in::kPositionEnd);
  // Four position rows and the end message.
  ASSERT_EQ(payloads.size(), 5u);

  auto aapl = decode<tws::PositionRow>(payloads[0], 176);
  EXPECT_EQ(aapl.account, "DU1234567");
  EXPECT_EQ(aapl.contract.con_id, 265598);
  EXPECT_EQ(aapl.contract.symbol, "AAPL");
  EXPECT_EQ(aapl.position, 100);
  EXPECT_EQ(aapl.average_cost, 187.25);
  EXPECT_EQ(decode<tws::PositionRow>(payloads[1], 176).position, -50);
  EXPECT_EQ(decode<tws::PositionRow>(payloads[3], 176).account, "U7654321");
}

TEST(TwsSimSnapshots, AccountSummaryAnswersTheRequestedTagsAndLedgers) {
  struct Case {
    std::string tags;
    // Being a set, it ignores row order and would hide a repeated row. AccountType is text, not an
    // amount, so its currency is empty.
    std::set<std::pair<std::string, std::string>> expected;  // tag, currency of the paper account's rows
  };
  // A plain $LEDGER gives the BASE rows alone, $LEDGER:EUR that one currency, and $LEDGER:ALL each
  // currency plus BASE. BASE has no CashBalance row in these expectations. Ordinary tags and a
  // ledger tag can share one request.
  const Case cases[] = {
      {"AccountType,NetLiquidation", {{"AccountType", ""}, {"NetLiquidation", "USD"}}},
      {"$LEDGER:ALL",
       {{"CashBalance", "EUR"},
        {"UnrealizedPnL", "EUR"},
        {"RealizedPnL", "EUR"},
        {"CashBalance", "USD"},
        {"UnrealizedPnL", "USD"},
        {"RealizedPnL", "USD"},
        {"UnrealizedPnL", "BASE"},
        {"RealizedPnL", "BASE"}}},
      {"$LEDGER", {{"UnrealizedPnL", "BASE"}, {"RealizedPnL", "BASE"}}},
      {"BuyingPower,$LEDGER:EUR",
       {{"BuyingPower", "USD"}, {"CashBalance", "EUR"}, {"UnrealizedPnL", "EUR"}, {"RealizedPnL", "EUR"}}},
  };
  auto sim = start_sim();
  RawClient client(sim->port());
  ASSERT_EQ(client.start_api(2001), 176);
  // Each case gets a fresh id, 41 to 44, so a row left over from an earlier request would fail the
  // request_id check.
  int request_id = 40;
  for (const auto& [tags, expected] : cases) {
    SCOPED_TRACE(tags);
    client.send_message(tws::encode_request_account_summary(++request_id, "All", tags));
    auto payloads = client.until(in::kAccountSummaryEnd);
    EXPECT_EQ(decode<tws::AccountSummaryEnd>(payloads.back(), 176).request_id, request_id);
    // The end message has to go before the loop, which decodes each remaining payload as a row.
    payloads.pop_back();
    std::set<std::pair<std::string, std::string>> paper_rows;
    std::set<std::string> accounts;
    for (const auto& payload : payloads) {
      auto row = decode<tws::AccountSummaryRow>(payload, 176);
      EXPECT_EQ(row.request_id, request_id);
      accounts.insert(row.account);
      if (row.account == "DU1234567") paper_rows.emplace(row.tag, row.currency);
    }
    EXPECT_EQ(paper_rows, expected);
    // The group "All" covers both accounts, although the tags are compared for the paper account
    // only.
    EXPECT_EQ(accounts, (std::set<std::string>{"DU1234567", "U7654321"}));
  }
}

TEST(TwsSimSnapshots, AllOpenOrdersDecodeAtEveryVersionTheClientMayNegotiate) {
  TwsSimConfig config = TwsSimConfig::demo();
  // Takes the status message away from the second order, so the answer also covers an open order
  // that isn't followed by one. This is why four messages are expected below and not five.
  config.open_orders[1].announce_status = false;
  // Below 145 the order fields follow the message version, except the
  // model code, which follows the server version.
  for (int version : {110, 130, 150, 176, 193}) {
    SCOPED_TRACE(version);
    config.max_server_version = version;
    auto sim = start_sim(config);
    RawClient client(sim->port());
    // The client must offer up to the same version, because the lower maximum wins. With the
    // default maximum the 193 case might never be reached.
    ASSERT_EQ(client.start_api(2001, version), version);
    client.send_message(tws::encode_request_all_open_orders());
    auto payloads = client.until(in::kOpenOrderEnd);
    ASSERT_EQ(payloads.size(), 4u);  // open order, its status, open order without status, end

    auto nvda = decode<tws::OpenOrder>(payloads[0], version);
    EXPECT_EQ(nvda.order_id, 7);
    EXPECT_EQ(nvda.contract.symbol, "NVDA");
    EXPECT_EQ(nvda.action, "BUY");
    EXPECT_EQ(nvda.total_quantity, 25);
    EXPECT_EQ(nvda.order_type, "LMT");
    EXPECT_EQ(nvda.limit_price, 115.0);
    // A price the order doesn't have must decode as absent, not as zero, at each of these
    // versions.
    EXPECT_EQ(nvda.aux_price, std::nullopt);
    EXPECT_EQ(nvda.tif, "GTC");
    EXPECT_EQ(nvda.account, "DU1234567");
    EXPECT_EQ(nvda.status, "Submitted");
    auto status = decode<tws::OrderStatus>(payloads[1], version);
    EXPECT_EQ(status.order_id, 7);
    EXPECT_EQ(status.status, "Submitted");
    EXPECT_EQ(status.filled, 0);
    EXPECT_EQ(status.remaining, 25);
    EXPECT_EQ(decode<tws::OpenOrder>(payloads[2], version).order_id, 8);
  }
}

// ---- Orders ----

std::string place(int order_id, const std::string& symbol, const std::string& action, double quantity,
                  const std::string& type, std::optional<double> limit, const std::string& tif = "DAY") {
  // The layout is that of kMaxClientVersion, the most a client offers by default. A test that
  // negotiates a lower version needs its own encoding. Without a limit the price field is left
  // unset, which one rejection case relies on.
  return tws::encode_place_order(order_id, tws::stock_contract(symbol),
                                 tws::OrderRequest{.action = action,
                                                   .total_quantity = quantity,
                                                   .order_type = type,
                                                   .limit_price = limit,
                                                   .tif = tif,
                                                   .account = "DU1234567"},
                                 tws::kMaxClientVersion);
}

TEST(TwsSimOrders, MarketOrderFillsAtOnceAndMovesThePosition) {
  auto sim = start_sim();
  RawClient client(sim->port());
  ASSERT_EQ(client.start_api(2001), 176);
  client.send_message(place(100, "AAPL", "BUY", 10, "MKT", std::nullopt));
  // The commission report comes last in a fill. The order is announced, reported Submitted,
  // executed, reported Filled, sent again as an open order with its new status, and then charged:
  // six messages.
  auto payloads = client.until(in::kCommissionReport);
  ASSERT_EQ(payloads.size(), 6u);

  auto placed = decode<tws::OpenOrder>(payloads[0], 176);
  EXPECT_EQ(placed.order_id, 100);
  EXPECT_EQ(placed.client_id, 2001);
  EXPECT_EQ(placed.status, "Submitted");
  EXPECT_EQ(decode<tws::OrderStatus>(payloads[1], 176).status, "Submitted");
  auto execution = decode<tws::ExecutionReport>(payloads[2], 176);
  EXPECT_EQ(execution.side, "BOT");
  EXPECT_EQ(execution.shares, 10);
  EXPECT_EQ(execution.price, 195.40);
  auto filled = decode<tws::OrderStatus>(payloads[3], 176);
  EXPECT_EQ(filled.status, "Filled");
  EXPECT_EQ(filled.filled, 10);
  EXPECT_EQ(filled.remaining, 0);
  EXPECT_EQ(filled.average_fill_price, 195.40);
  EXPECT_EQ(decode<tws::OpenOrder>(payloads[4], 176).status, "Filled");
  // The exec_id is what ties a commission to its execution.
  EXPECT_EQ(decode<tws::CommissionReport>(payloads[5], 176).exec_id, execution.exec_id);

  auto positions = sim->positions();
  // Finds the first AAPL position. The demo book starts it at 100 shares, so buying 10 gives 110.
  auto position = std::ranges::find(positions, "AAPL", &TwsSimPosition::symbol);
  ASSERT_NE(position, positions.end());
  EXPECT_EQ(position->quantity, 110);
  auto recorded = sim->received(tws::out::kPlaceOrder);
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].client_id, 2001);
  EXPECT_EQ(recorded[0].fields, fields_of(place(100, "AAPL", "BUY", 10, "MKT", std::nullopt)));
}

TEST(TwsSimOrders, LimitOrdersFillWhenMarketableAndRestOtherwise) {
  struct Case {
    std::string action, tif;
    double limit;
    std::string final_status;
  };
  // AAPL trades at 195.40 in the demo book.
  const Case cases[] = {
      {"BUY", "DAY", 196.00, "Filled"},    {"BUY", "DAY", 190.00, "Submitted"},
      {"SELL", "GTC", 195.00, "Filled"},   {"SELL", "DAY", 200.00, "Submitted"},
      {"BUY", "IOC", 190.00, "Cancelled"},
  };
  auto sim = start_sim();
  RawClient client(sim->port());
  ASSERT_EQ(client.start_api(2001), 176);
  int order_id = 100;
  for (const auto& [action, tif, limit, final_status] : cases) {
    SCOPED_TRACE(fmt::format("{} {} @ {}", action, tif, limit));
    client.send_message(place(++order_id, "AAPL", action, 5, "LMT", limit, tif));
    // A filled order sends more messages than a resting one, so there is no fixed count to read.
    // The answer to this request follows them and marks where they end.
    client.send_message(tws::encode_request_ids());  // a marker after the order's messages
    std::string last_status;
    for (const auto& payload : client.until(in::kNextValidId)) {
      // The last status counts, because an order that fills is first reported as Submitted.
      if (message_id(payload) == in::kOrderStatus)
        last_status = decode<tws::OrderStatus>(payload, 176).status;
    }
    EXPECT_EQ(last_status, final_status);
  }
}

TEST(TwsSimOrders, CancelAnswersByKnobAndOrderState) {
  auto sim = start_sim();
  RawClient client(sim->port());
  ASSERT_EQ(client.start_api(2001), 176);
  client.send_message(place(100, "MSFT", "BUY", 5, "LMT", 300.0));
  // Reads the open order and its status, so that nothing from the placement is left to be mistaken
  // for a cancel answer.
  client.until(in::kOrderStatus);

  // Returns what the simulator sent in answer to one cancel. The next valid id requested right
  // after serves as the end marker and is dropped, so even a silent cancel returns at once with an
  // empty list.
  auto cancel = [&](int order_id) {
    client.send_message(tws::encode_cancel_order(order_id, "", 176));
    client.send_message(tws::encode_request_ids());
    auto payloads = client.until(in::kNextValidId);
    payloads.pop_back();
    return payloads;
  };
  auto notice_code = [](const std::string& payload) { return decode<tws::Notice>(payload, 176).code; };

  // Silent and NoticeOnly must both leave the order working; otherwise the Confirm step further
  // down would have nothing to cancel.
  sim->set_cancel_answer(TwsSimCancelAnswer::Silent);
  EXPECT_TRUE(cancel(100).empty());
  sim->set_cancel_answer(TwsSimCancelAnswer::NoticeOnly);
  auto refused = cancel(100);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(notice_code(refused[0]), 10148);

  sim->set_cancel_answer(TwsSimCancelAnswer::Confirm);
  auto confirmed = cancel(100);
  ASSERT_EQ(confirmed.size(), 3u);
  EXPECT_EQ(decode<tws::OrderStatus>(confirmed[0], 176).status, "Cancelled");
  EXPECT_EQ(decode<tws::OpenOrder>(confirmed[1], 176).status, "Cancelled");
  EXPECT_EQ(notice_code(confirmed[2]), 202);
  // New orders are appended after the demo book's own, so the last one is the order placed here.
  EXPECT_EQ(sim->orders().back().status, "Cancelled");

  // The knob is still Confirm, so these answers depend on the order's state: 10148 for an order
  // that exists but is already cancelled, 10147 for an id that names no order of this client.
  auto again = cancel(100);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(notice_code(again[0]), 10148);
  auto unknown = cancel(999);
  ASSERT_EQ(unknown.size(), 1u);
  EXPECT_EQ(notice_code(unknown[0]), 10147);
}

// Order ids are the placing client's: another client's order with the same
// id is not touched by a cancel, and the all-open-orders answer shows both.
TEST(TwsSimOrders, CancelNamesAnOrderOfTheCancellingClient) {
  auto sim = start_sim();
  TwsSimOrder foreign = TwsSimConfig::demo().open_orders[0];
  foreign.order_id = 100;
  foreign.client_id = 7;
  // Client 7's order 100 is in the book before this client places its own order 100. Only the
  // client id tells them apart.
  sim->add_order(foreign);
  RawClient client(sim->port());
  ASSERT_EQ(client.start_api(2001), 176);
  client.send_message(place(100, "MSFT", "BUY", 5, "LMT", 300.0));
  client.until(in::kOrderStatus);
  // The market order fills at once, which gives the second cancel an order that is already done.
  client.send_message(place(101, "MSFT", "BUY", 1, "MKT", std::nullopt));
  client.until(in::kCommissionReport);

  // The notice closes each answer. For a confirmed cancel it comes after the status and open order
  // messages, so everything up to it is read and the last payload taken.
  auto cancel_answer = [&](int order_id) {
    client.send_message(tws::encode_cancel_order(order_id, "", 176));
    return client.until(in::kErrorMessage).back();
  };
  EXPECT_EQ(decode<tws::Notice>(cancel_answer(100), 176).code, 202);
  auto filled = decode<tws::Notice>(cancel_answer(101), 176);
  // A filled order gets 161, unlike an already cancelled one, which gets 10148.
  EXPECT_EQ(filled.code, 161);
  EXPECT_TRUE(filled.message.starts_with("Cancel attempted when order is not in a cancellable state"))
      << filled.message;

  std::vector<std::pair<int, std::string>> open;  // client id, status
  client.send_message(tws::encode_request_all_open_orders());
  for (const auto& payload : client.until(in::kOpenOrderEnd)) {
    if (message_id(payload) != in::kOpenOrder) continue;
    auto order = decode<tws::OpenOrder>(payload, 176);
    if (order.order_id == 100) open.emplace_back(order.client_id, order.status);
  }
  // The demo book's other orders are filtered out by id. This client's order 100 was cancelled
  // above and is no longer listed, so the entry left is client 7's, still Submitted.
  EXPECT_EQ(open, (std::vector<std::pair<int, std::string>>{{7, "Submitted"}}));
}

TEST(TwsSimOrders, RejectedOrdersGetANoticeAndNoOrder) {
  auto sim = start_sim();
  RawClient client(sim->port());
  ASSERT_EQ(client.start_api(2001), 176);
  struct Case {
    int order_id;
    std::string request;
    int code;
  };
  const Case cases[] = {
      {100, place(100, "NOSUCH", "BUY", 1, "MKT", std::nullopt), 200},  // unknown contract
      {101,
       tws::encode_place_order(101, tws::stock_contract("AAPL"),
                               tws::OrderRequest{.action = "BUY",
                                                 .total_quantity = 1,
                                                 .order_type = "MKT",
                                                 .tif = "DAY",
                                                 .account = "U0000000"},
                               176),
       201},                                                          // an account the login does not manage
      {102, place(102, "AAPL", "BUY", 1, "LMT", std::nullopt), 201},  // limit order without a price
  };
  for (const auto& [order_id, request, code] : cases) {
    SCOPED_TRACE(order_id);
    client.send_message(request);
    auto notice = decode<tws::Notice>(client.until(in::kErrorMessage).back(), 176);
    // A rejection carries the order id in the notice's id field, which is how a client matches it
    // to the order it sent.
    EXPECT_EQ(notice.id, order_id);
    EXPECT_EQ(notice.code, code);
  }
  // None of the three rejected orders may be stored, so the book holds as many orders as the demo
  // configuration began with.
  EXPECT_EQ(sim->orders().size(), TwsSimConfig::demo().open_orders.size());
}

// ---- P&L ----

TEST(TwsSimPnl, UpdatesArePushedPeriodicallyWithTheFieldsTheVersionCarries) {
  struct Case {
    int version;
    std::optional<double> unrealized, realized;
  };
  // Version 176 carries both extra amounts, 130 the unrealized one only, and 128 neither. A
  // missing field must decode as absent, since zero would read as a real result.
  for (auto [version, unrealized, realized] : {Case{176, 1234.56, -45.60}, Case{130, 1234.56, std::nullopt},
                                               Case{128, std::nullopt, std::nullopt}}) {
    SCOPED_TRACE(version);
    TwsSimConfig config = TwsSimConfig::demo();
    config.max_server_version = version;
    config.pnl_interval = 20ms;
    auto sim = start_sim(config);
    RawClient client(sim->port());
    ASSERT_EQ(client.start_api(2001), version);
    client.send_message(tws::encode_request_pnl(7, "DU1234567", ""));
    auto first = decode<tws::PnlUpdate>(client.until(in::kPnl).back(), version);
    EXPECT_EQ(first.request_id, 7);
    EXPECT_EQ(first.daily_pnl, 152.35);
    EXPECT_EQ(first.unrealized_pnl, unrealized);
    EXPECT_EQ(first.realized_pnl, realized);

    sim->set_pnl("DU1234567", TwsSimPnl{-5, 6, 7});
    tws::PnlUpdate later;
    // An update sent before the change may still be on its way with the old 152.35, so updates are
    // read until the new value shows. An empty result means that nothing more arrived and ends the
    // loop.
    while (later.daily_pnl != -5) {
      auto payload = client.until(in::kPnl);
      if (payload.empty()) break;
      later = decode<tws::PnlUpdate>(payload.back(), version);
    }
    EXPECT_EQ(later.daily_pnl, -5);
  }
}

// ---- Instrument lookup ----

TEST(TwsSimLookup, MatchingSymbolsAndContractDetails) {
  auto sim = start_sim();
  RawClient client(sim->port());
  ASSERT_EQ(client.start_api(2001), 176);

  // The lower-case "ms" has to find MSFT, so the match ignores case. Exactly one contract of the
  // demo book fits.
  client.send_message(tws::encode_request_matching_symbols(3, "ms"));
  auto samples = decode<tws::SymbolSamples>(client.until(in::kSymbolSamples).back(), 176);
  EXPECT_EQ(samples.request_id, 3);
  ASSERT_EQ(samples.descriptions.size(), 1u);
  EXPECT_EQ(samples.descriptions[0].contract.con_id, 272093);
  EXPECT_EQ(samples.descriptions[0].contract.symbol, "MSFT");
  EXPECT_EQ(samples.descriptions[0].contract.sec_type, "STK");
  EXPECT_EQ(samples.descriptions[0].description, "MICROSOFT CORP");

  client.send_message(tws::encode_request_contract_details(4, tws::stock_contract("AAPL"), 176));
  auto payloads = client.until(in::kContractDataEnd);
  ASSERT_EQ(payloads.size(), 2u);
  auto details = decode<tws::ContractDetails>(payloads[0], 176);
  EXPECT_EQ(details.request_id, 4);
  EXPECT_EQ(details.contract.con_id, 265598);
  EXPECT_EQ(details.contract.currency, "USD");
  EXPECT_EQ(details.contract.multiplier, "");
  EXPECT_EQ(details.min_tick, 0.01);
  EXPECT_EQ(details.long_name, "APPLE INC");
  EXPECT_EQ(details.trading_hours, "20261215:0400-20261215:2000;20261216:0400-20261216:2000");
  EXPECT_EQ(decode<tws::ContractDetailsEnd>(payloads[1], 176).request_id, 4);

  // An unknown symbol is answered with notice 200 under the request's own id, so the wait is for
  // an error message and not for the end of the details.
  client.send_message(tws::encode_request_contract_details(5, tws::stock_contract("NOSUCH"), 176));
  auto notice = decode<tws::Notice>(client.until(in::kErrorMessage).back(), 176);
  EXPECT_EQ(notice.id, 5);
  EXPECT_EQ(notice.code, 200);
}

// ---- Market data ----

TEST(TwsSimMarketData, LinesMoveOnTheirGridUntilCancelled) {
  auto config = TwsSimConfig::demo();
  config.quote_interval = 20ms;
  auto sim = start_sim(config);
  // The increment 0.25 is exact in binary, so a price on the grid divided by it gives a whole
  // number without rounding error.
  sim->set_min_tick("TSLA", 0.25);
  RawClient client(sim->port());
  ASSERT_EQ(client.start_api(2001), 176);
  client.send_message(tws::encode_request_market_data(11, tws::stock_contract("TSLA"), 176));
  EXPECT_EQ(decode<tws::MarketDataType>(client.until(in::kMarketDataType).back(), 176).type, 1);

  // Ticks keep coming, every price a multiple of the increment.
  std::set<int> tick_types;
  // Counts price ticks only and skips other messages on the line. Thirty are enough to see the
  // bid, ask and last tick types (1, 2 and 4) several times over.
  for (int seen = 0; seen < 30;) {
    auto payload = client.next();
    ASSERT_TRUE(payload);
    if (message_id(*payload) != in::kTickPrice) continue;
    auto tick = decode<tws::TickPrice>(*payload, 176);
    EXPECT_EQ(tick.request_id, 11);
    EXPECT_DOUBLE_EQ(tick.price / 0.25, std::round(tick.price / 0.25)) << tick.price;
    tick_types.insert(tick.tick_type);
    ++seen;
  }
  EXPECT_EQ(tick_types, (std::set<int>{1, 2, 4}));

  // After the cancel, once the ticks already on their way are read, none
  // comes for the line.
  client.send_message(tws::encode_cancel_market_data(11));
  // Once the cancel is on record, the marker request below separates ticks sent earlier from any
  // sent later.
  ASSERT_TRUE(sim->wait_for_message(tws::out::kCancelMarketData, kWait));
  client.send_message(tws::encode_request_ids());
  client.until(in::kNextValidId);
  // At a 20 ms interval, 200 ms spans about ten updates, so a line that was still running would
  // show up.
  EXPECT_EQ(client.next(200ms), std::nullopt);
}

TEST(TwsSimMarketData, DelayedAndMissingDataByMode) {
  struct Case {
    TwsSimMarketData served;
    int requested_type;
    std::vector<int> answer;  // notice code, or -type for a market data type message, or tick type
  };
  // Delayed data has its own tick types, 66 to 68 for bid, ask and last, and comes after notice
  // 10167 and a market data type of 3. A client that asked for live data (type 1) gets 354 in
  // either mode. With no data at all, a request for delayed data gets 10168.
  const Case cases[] = {
      {TwsSimMarketData::Delayed, 3, {10167, -3, 66, 67, 68}},
      {TwsSimMarketData::Delayed, 1, {354}},
      {TwsSimMarketData::None, 1, {354}},
      {TwsSimMarketData::None, 3, {10168}},
  };
  for (const auto& c : cases) {
    auto config = TwsSimConfig::demo();
    config.market_data = c.served;
    // Turns off the periodic updates, so the answer holds a line's first ticks and no later ones.
    config.quote_interval = 0ms;
    auto sim = start_sim(config);
    RawClient client(sim->port());
    ASSERT_EQ(client.start_api(2001), 176);
    client.send_message(tws::encode_request_market_data_type(c.requested_type));
    client.send_message(tws::encode_request_market_data(12, tws::stock_contract("AAPL"), 176));
    std::vector<int> answer;
    while (answer.size() < c.answer.size()) {
      auto payload = client.next(1000ms);
      if (!payload) break;
      auto message = tws::decode_message(*payload, 176);
      ASSERT_TRUE(message && *message);
      if (auto* notice = std::get_if<tws::Notice>(&**message)) answer.push_back(notice->code);
      // Negated so that a type such as 3 can't be confused with a tick type or a notice code in
      // the same list.
      if (auto* type = std::get_if<tws::MarketDataType>(&**message)) answer.push_back(-type->type);
      if (auto* tick = std::get_if<tws::TickPrice>(&**message)) answer.push_back(tick->tick_type);
    }
    EXPECT_EQ(answer, c.answer) << static_cast<int>(c.served) << " / " << c.requested_type;
  }
}

TEST(TwsSimMarketData, QuoteStreamNumbersTheBidAndAskOfItsSymbolsLines) {
  auto config = TwsSimConfig::demo();
  config.quote_interval = 0ms;
  auto sim = start_sim(config);
  RawClient client(sim->port());
  ASSERT_EQ(client.start_api(2001), 176);
  client.send_message(tws::encode_request_market_data(11, tws::stock_contract("AAPL"), 176));
  client.send_message(tws::encode_request_market_data(12, tws::stock_contract("MSFT"), 176));
  // Each line's first bid, ask and last.
  for (int ticks = 0; ticks < 6;) {
    auto payload = client.next();
    ASSERT_TRUE(payload);
    if (message_id(*payload) == in::kTickPrice) ++ticks;
  }

  constexpr std::uint64_t kCount = 200;
  // 200 quotes at 20,000 per second take about 10 ms.
  sim->start_quote_stream({.symbol = "AAPL", .per_second = 20'000, .count = kCount});
  std::vector<std::pair<int, double>> expected, seen;  // tick type, price
  // Quote n has bid n and ask n + 0.5, so quote 3 is 3.0 and 3.5. A lost, repeated or reordered
  // tick changes the sequence, and the halves are exact as doubles, so the pairs can be compared
  // directly.
  for (std::uint64_t n = 1; n <= kCount; ++n) {
    expected.emplace_back(1, static_cast<double>(n));
    expected.emplace_back(2, static_cast<double>(n) + 0.5);
  }
  while (seen.size() < expected.size()) {
    auto payload = client.next();
    ASSERT_TRUE(payload);
    auto tick = decode<tws::TickPrice>(*payload, 176);
    EXPECT_EQ(tick.request_id, 11);  // the MSFT line gets none
    seen.emplace_back(tick.tick_type, tick.price);
  }
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(client.next(100ms), std::nullopt);  // the stream stops at its count
  EXPECT_EQ(sim->quote_stream_sent(), kCount);
  ASSERT_TRUE(sim->quote_stream_send_time(1) && sim->quote_stream_send_time(kCount));
  EXPECT_LE(*sim->quote_stream_send_time(1), *sim->quote_stream_send_time(kCount));
  // Quotes are numbered from 1, and a number beyond the count has no send time.
  EXPECT_FALSE(sim->quote_stream_send_time(kCount + 1));
}

// ---- Fault knobs ----

TEST(TwsSimFaults, RestartDropsEveryConnectionAndRefusesForAWhile) {
  auto sim = start_sim();
  RawClient before(sim->port());
  ASSERT_EQ(before.start_api(2001), 176);
  sim->restart(300ms);
  EXPECT_TRUE(before.closed_by_peer());
  // Must run within the 300 ms of downtime. closed_by_peer returns as soon as the drop is seen, so
  // the probe follows almost at once.
  EXPECT_EQ(RawClient(sim->port()).connect_errno(), ECONNREFUSED);
  auto deadline = std::chrono::steady_clock::now() + kWait;
  // Probes until the port accepts again, with the deadline keeping a simulator that never returns
  // from hanging the test.
  while (RawClient(sim->port()).connect_errno() != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  RawClient after(sim->port());
  EXPECT_EQ(after.start_api(2001), 176);  // the old session's client id is free again
}

// A restart that TWS takes time to get over: the dropped session's client
// id is refused (326) for a while, other ids are not; and with the order
// id sequence reset, a new order reuses an id under a new permanent id.
TEST(TwsSimFaults, RestartCanHoldClientIdsAndResetOrderIds) {
  auto sim = start_sim();
  RawClient before(sim->port());
  ASSERT_EQ(before.start_api(2001), 176);
  before.send_message(place(100, "MSFT", "BUY", 5, "LMT", 300.0));
  // Keeps the order's permanent id for the comparison at the end. The status message that follows
  // stays unread and is drained by closed_by_peer.
  auto first = decode<tws::OpenOrder>(before.until(in::kOpenOrder).back(), 176);

  // Down for 100 ms, with the old client id held for 800 ms, which leaves time to connect and be
  // refused. The true resets the order id sequence.
  sim->restart(100ms, TwsSimRestart{800ms, true});
  EXPECT_TRUE(before.closed_by_peer());
  auto deadline = std::chrono::steady_clock::now() + kWait;
  while (RawClient(sim->port()).connect_errno() != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  RawClient held(sim->port());
  ASSERT_FALSE(held.handshake().empty());
  held.send_message(tws::encode_start_api(2001));
  EXPECT_EQ(decode<tws::Notice>(held.until(in::kErrorMessage).back(), 176).code, 326);
  EXPECT_TRUE(held.closed_by_peer());
  EXPECT_EQ(RawClient(sim->port()).start_api(2002), 176);

  std::unique_ptr<RawClient> after;
  // Shares the deadline set before the port probe. start_api gives 0 while the id is refused, and
  // the failed client is discarded, so a null pointer after the loop means that no attempt got in.
  while (std::chrono::steady_clock::now() < deadline) {
    after = std::make_unique<RawClient>(sim->port());
    if (after->start_api(2001) == 176) break;
    after.reset();
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(after) << "client id 2001 is still held";
  after->send_message(tws::encode_request_ids());
  // Order id 100 was used before the restart, so being offered it again shows that the sequence
  // was reset.
  EXPECT_EQ(decode<tws::NextValidId>(after->until(in::kNextValidId).back(), 176).order_id, 100);
  after->send_message(place(100, "MSFT", "BUY", 2, "LMT", 300.0));
  auto second = decode<tws::OpenOrder>(after->until(in::kOpenOrder).back(), 176);
  EXPECT_EQ(second.order_id, 100);
  EXPECT_NE(second.perm_id, first.perm_id);
  // The order from before the restart stays in the book beside the new one, and both have id 100.
  EXPECT_EQ(std::ranges::count(sim->orders(), 100, &TwsSimOrder::order_id), 2);
}

TEST(TwsSimFaults, ConnectionNoticesInTwsWords) {
  auto sim = start_sim();
  RawClient client(sim->port());
  ASSERT_EQ(client.start_api(2001), 176);
  sim->push_connection_notice(1101);
  auto notice = decode<tws::Notice>(client.until(in::kErrorMessage).back(), 176);
  EXPECT_EQ(notice.id, -1);
  EXPECT_EQ(notice.code, 1101);
  EXPECT_EQ(notice.message, "Connectivity between IB and Trader Workstation has been restored - data lost.");
}

TEST(TwsSimFaults, RefusedAndResetConnections) {
  auto sim = start_sim();
  sim->set_refuse_connections(true);
  // The simulator is running all the while. Only its port refuses, and clearing the knob makes it
  // accept again without a restart.
  EXPECT_EQ(RawClient(sim->port()).connect_errno(), ECONNREFUSED);
  sim->set_refuse_connections(false);
  RawClient accepted(sim->port());
  EXPECT_EQ(accepted.start_api(2001), 176);

  sim->set_reset_on_accept(true);
  RawClient reset(sim->port());
  // The connect itself succeeds, because the reset comes after the connection is accepted. It
  // shows up at the handshake, either as a failed send or as an end before any answer.
  ASSERT_EQ(reset.connect_errno(), 0);
  EXPECT_TRUE(reset.handshake().empty());
  EXPECT_TRUE(reset.closed_by_peer());
}

TEST(TwsSimFaults, CloseAfterHandshake) {
  auto sim = start_sim();
  sim->set_close_after_handshake(true);
  RawClient client(sim->port());
  ASSERT_FALSE(client.handshake().empty());
  // The result is ignored, since the close may come before or after this send.
  client.send_message(tws::encode_start_api(2001));
  EXPECT_TRUE(client.closed_by_peer());
  EXPECT_TRUE(sim->wait_for_open_connections(0, kWait));
}

TEST(TwsSimFaults, NoManagedAccounts) {
  auto sim = start_sim();
  sim->set_no_managed_accounts(true);
  RawClient client(sim->port());
  // Done by hand because start_api would read past the managed accounts message that this test has
  // to decode.
  client.handshake();
  client.send_message(tws::encode_start_api(2001));
  EXPECT_TRUE(decode<tws::ManagedAccounts>(client.until(in::kManagedAccounts).back(), 176).accounts.empty());
  client.send_message(tws::encode_request_managed_accounts());
  EXPECT_TRUE(decode<tws::ManagedAccounts>(client.until(in::kManagedAccounts).back(), 176).accounts.empty());
}

TEST(TwsSimFaults, AnswerDelayHoldsTheAnswerButNotTheRecord) {
  auto sim = start_sim();
  RawClient client(sim->port());
  ASSERT_EQ(client.start_api(2001), 176);
  // Set after the login, so the delay applies to the request below and not to the login messages.
  sim->set_answer_delay(400ms);
  client.send_message(tws::encode_request_ids());
  EXPECT_TRUE(sim->wait_for_message(tws::out::kRequestIds, kWait));
  // Shorter than the 400 ms delay, so silence is expected here. The wait consumes nothing, and the
  // next read gets the answer.
  EXPECT_EQ(client.next(100ms), std::nullopt);
  auto answer = client.next();
  ASSERT_TRUE(answer);
  EXPECT_EQ(message_id(*answer), in::kNextValidId);
}

TEST(TwsSimFaults, TruncatedMessages) {
  auto sim = start_sim();
  RawClient client(sim->port());
  ASSERT_EQ(client.start_api(2001), 176);

  // Well framed but cut: the decoder fails that message, the next ones are whole.
  sim->truncate_next(in::kPosition, 5);
  client.send_message(tws::encode_request_positions());
  auto payloads = client.until(in::kPositionEnd);
  // The cut row still arrives as a message of its own, so the count is the same as for a whole
  // answer: four rows and the end. The cut applies to one message, and the row after it decodes
  // normally.
  ASSERT_EQ(payloads.size(), 5u);
  EXPECT_EQ(fields_of(payloads[0]).size(), 5u);
  EXPECT_FALSE(tws::decode_message(payloads[0], 176).has_value());
  EXPECT_EQ(decode<tws::PositionRow>(payloads[1], 176).position, -50);

  // The length prefix promises more than arrives before the connection ends.
  sim->truncate_next(in::kPosition, 5, TwsSimTruncation::Frame);
  client.send_message(tws::encode_request_positions());
  EXPECT_TRUE(client.closed_by_peer());
  // Four bytes are the length prefix alone. More than that means part of the payload arrived too
  // and is stuck in the splitter as an unfinished frame.
  EXPECT_GT(client.unread_bytes(), 4u);
}

}  // namespace
}  // namespace talvex::sim
