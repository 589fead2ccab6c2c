/*
 * Drives a whole App in-process against a fake broker and checks what the trader would see and
 * what the broker was asked to do. A test presses keys through normal_key or dispatch_key, pushes
 * events into the queue the streamer opened, runs a pass with update_from_broker or pass_until,
 * then compares the status line, the session's state and the calls recorded by the fake handle. A
 * connect has to come before any pushed event, because the sender slot is empty until a stream
 * starts. A second fixture puts the real action worker behind a gate, so that tests can act while
 * an order is on its way. The last tests stand alone: the New York day range, and the held
 * diagnostic lines, checked through a temporary file.
 */
#include "app/app.h"

#include <cstdio>
#include <future>

#include <sys/eventfd.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "actions/actions.h"
#include "actions/connecting.h"
#include "app/diagnostics_sink.h"
#include "app/tests/broker_double.h"
#include "dashboard/keys.h"
#include "journal/trading_day.h"
#include "talvex/account_guard.h"
#include "talvex/diagnostics.h"

namespace talvex {
namespace {

using term::Key;
using term::KeyCode;
using testing::FakeHandle;
using testing::FakeStreamer;

using SenderSlot = std::shared_ptr<std::optional<Sender<BrokerEvent>>>;

// Fixture with an App in its own temporary directory and one fake handle that every session built
// by a test shares. Counters on that handle therefore add up across reconnects, which is why
// several tests take a baseline before comparing.
class AppTest : public ::testing::Test {
 protected:
  // Members are initialised in declaration order: dir must come first because make_app uses it,
  // and app_ptr must come before the reference bound to it. Destruction runs the other way, so the
  // App is gone before its directory.
  AppTest() : app_ptr(testing::make_app(dir)), app(*app_ptr) {}

  // A session whose state holds accounts A (current, paper) and B (live),
  // one position and one order; the streamer fails with `stream_error`.
  ConnectResult session(std::optional<Error> stream_error = std::nullopt) {
    BrokerSession result;
    // The accounts go in before the positions and orders, so that A is already the current account
    // when A's lists arrive; a list for an account that is not current is dropped from the state.
    result.state.apply(
        AccountsUpdated{{testing::account("A"), testing::account("B", false)}, testing::account("A")});
    result.state.apply(PositionsUpdated{"A", {testing::position("AAPL", 10)}});
    result.state.apply(OrdersUpdated{"A", {testing::order("1", "AAPL", "2024-05-01T10:00:00Z")}});
    result.handle = handle;
    // Each session gets a new streamer, but all of them are given the same slot, so after a
    // reconnect send() reaches the newest stream.
    result.streamer = std::make_unique<FakeStreamer>(sender, std::move(stream_error));
    return result;
  }

  // Presses c with a connector that answers `result`, and waits for it.
  void connect_with(std::function<ConnectResult()> result) {
    // Wraps a callback that takes no arguments for tests that don't care which configuration the
    // connector is given.
    connect_using([result = std::move(result)](const Config&) { return result(); });
  }
  // Installs the connector, presses c and runs passes until the attempt has ended, in success or
  // failure. The ASSERT inside returns from this helper alone, so after a timeout the calling test
  // still goes on to its own checks.
  void connect_using(Connector connector) {
    app.session.connector = std::move(connector);
    normal_key(app.session, app.view, KeyCode::character('c'), term::KeyModifier::NONE);
    ASSERT_TRUE(testing::pass_until(app, [&] { return !app.session.connecting; }));
  }

  // Dereferences the slot's optional, so a stream must have been started and its sender not yet
  // reset. The event just waits in the queue; nothing changes until the test runs a pass.
  void send(BrokerEvent event) { ASSERT_TRUE((*sender)->send(std::move(event))); }

  testing::TempDir dir;
  std::unique_ptr<App> app_ptr;
  // Shorthand for *app_ptr, which keeps ownership.
  App& app;
  std::shared_ptr<FakeHandle> handle = std::make_shared<FakeHandle>();
  // Shared with the streamers, which fill it when they start. Emptying the inner optional closes
  // the event queue, and that is how tests imitate a lost stream.
  SenderSlot sender = std::make_shared<std::optional<Sender<BrokerEvent>>>();
};

// ---------------------------------------------------------------------------
// Connection lifecycle.

TEST_F(AppTest, ConnectedSessionTakesStateHandleAndStream) {
  connect_with([this] { return session(); });
  EXPECT_EQ(app.view.status, "Connected to dxtrade");
  EXPECT_EQ(testing::connection(app).broker, BrokerType::DxTrade);
  EXPECT_EQ(app.session.handle(), handle.get());
  EXPECT_TRUE(testing::connection(app).events);
  // The receiver for the connect result is dropped once that result has been taken, so a leftover
  // one would mean the attempt was still open.
  EXPECT_FALSE(app.session.connect_rx);
  EXPECT_TRUE(testing::connection(app).journal);
  EXPECT_EQ(testing::connection(app).state.current_account_id(), "A");
  EXPECT_TRUE(testing::connection(app).orders.contains("1"));

  // Both events are queued before a single pass, which has to apply the two of them: the quote for
  // AAPL and the position list that grows from one row to two.
  send(QuoteUpdated{PriceQuote{"AAPL", 1.0, 2.0, std::nullopt, std::nullopt}});
  send(PositionsUpdated{"A", {testing::position("AAPL", 10), testing::position("MSFT", 5)}});
  update_from_broker(app);
  EXPECT_EQ(testing::connection(app).state.positions.size(), 2u);
  EXPECT_TRUE(testing::connection(app).state.quotes.contains("AAPL"));
}

// Rows of the journal's orders table as "account:order", once the writer has
// written at least `expected` of them (or five seconds have passed).
std::vector<std::string> journal_rows(const std::filesystem::path& db_path, size_t expected) {
  std::vector<std::string> rows;
  // The limit keeps a writer that never delivers from hanging the test; the caller then gets the
  // short list and its comparison fails with the rows found.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (rows.size() < expected && std::chrono::steady_clock::now() < deadline) {
    // Each try reads the whole table again, so rows from the previous try must go first or they
    // would be counted twice.
    rows.clear();
    sqlite3* db = nullptr;
    // Opened read-only, so polling cannot create the database ahead of the writer. A file that
    // doesn't exist yet simply fails to open, and the loop tries again.
    if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* query = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT account_id, order_id FROM orders ORDER BY id", -1, &query,
                             nullptr) == SQLITE_OK) {
        while (sqlite3_step(query) == SQLITE_ROW) {
          rows.push_back(fmt::format("{}:{}", reinterpret_cast<const char*>(sqlite3_column_text(query, 0)),
                                     reinterpret_cast<const char*>(sqlite3_column_text(query, 1))));
        }
      }
      // Runs after a failed prepare too: the pointer is still null then, and sqlite3_finalize
      // accepts null.
      sqlite3_finalize(query);
    }
    // Outside the success branch because SQLite can hand back a connection object even when the
    // open fails, and that object has to be closed as well.
    sqlite3_close(db);
    if (rows.size() < expected) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return rows;
}

// The journal must receive order lists before the state filters them by account. B's order 9 never
// reaches the session's orders, since A is current, yet it has to be in the database.
TEST_F(AppTest, EveryOrderListIsJournalledEvenWhenTheStateDropsIt) {
  connect_with([this] { return session(); });
  send(OrdersUpdated{"B", {testing::order("9", "MSFT", "2024-05-01T10:00:00Z")}});  // not the current account
  send(OrdersUpdated{"A", {testing::order("1", "AAPL", "2024-05-01T10:00:00Z")}});
  update_from_broker(app);
  EXPECT_FALSE(testing::connection(app).orders.contains("9"));
  do_disconnect(app.session, app.view);  // the writer finishes what was queued before stopping
  // Rows are sorted by id, so the order of writing counts: B:9 was sent first and must come first.
  // An A:1 row written ahead of it at connect would fail the comparison.
  EXPECT_EQ(journal_rows(dir.path() / "orders.db", 2), (std::vector<std::string>{"B:9", "A:1"}));
}

// A broker's socket that always has another quote: the loop reads it
// itself, and must still get back to the screen and the keys.
class EndlessQuotes final : public Pump<BrokerEvent> {
 public:
  // The counter starts at 1 and pump() never reads it back to zero, so the descriptor stays
  // readable and a poll on it reports data every time.
  EndlessQuotes() : fd_(::eventfd(1, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~EndlessQuotes() override { ::close(fd_); }
  int fd() const override { return fd_; }
  bool pump(const std::function<void(BrokerEvent&&)>& send) override {
    // Elements of a braced list are evaluated left to right, so the bid is raised before the ask
    // is computed from it: the first call sends about 100.01 / 100.02, the second 100.02 / 100.03.
    send(QuoteUpdated{PriceQuote{"AAPL", bid_ += 0.01, bid_ + 0.01, std::nullopt, std::nullopt}});
    return true;
  }

 private:
  int fd_;
  double bid_ = 100;
};

// A pass that read until the source was empty would never return here, so the test would hang
// instead of failing a check. Each of the three passes must both return and report quote damage,
// which shows that it did apply some of the flood.
TEST_F(AppTest, AFloodThatNeverRunsDryStillLeavesThePassItsEnd) {
  connect_with([this] { return session(); });
  // Only the receiving end moves into the connection. The otherwise unused flood_sender stays in
  // scope during the passes, so its end of the queue is not closed meanwhile.
  auto [flood_sender, flood] = channel<BrokerEvent>(std::make_shared<EndlessQuotes>());
  testing::connection(app).events = std::move(flood);
  for (int pass = 0; pass < 3; ++pass) {
    const Damage damage = drain_broker_events(app.session, app.view);
    EXPECT_TRUE(damage.has(Region::Quote));
  }
  EXPECT_TRUE(app.session.state().quotes.contains("AAPL"));
}

// Checks identity, not equality: the session's entry for an order must point at the very element
// in state.orders, so that one copy serves both. Comparing the contents would also pass with two
// separate copies.
TEST_F(AppTest, APushedOrderIsHeldOnceByTheStateAndTheSession) {
  connect_with([this] { return session(); });
  // Kept as a bare address to compare later. It must not be dereferenced after the next pass, when
  // the session has moved on to another copy.
  const Order* first_copy = testing::connection(app).orders.find("1")->second.get();
  // "1" comes again unchanged, beside a new order "2".
  send(OrdersUpdated{"A",
                     {testing::order("1", "AAPL", "2024-05-01T10:00:00Z"),
                      testing::order("2", "MSFT", "2024-05-01T11:00:00Z")}});
  update_from_broker(app);
  // Has to be an ASSERT, because the following lines index elements 0 and 1.
  ASSERT_EQ(testing::connection(app).state.orders.size(), 2u);
  EXPECT_EQ(testing::connection(app).orders.find("1")->second.get(), &testing::connection(app).state.orders[0]);
  EXPECT_EQ(testing::connection(app).orders.find("2")->second.get(), &testing::connection(app).state.orders[1]);
  // Order 1 came back with equal contents, and the entry must move to the new copy all the same;
  // staying on the old one would leave two copies alive.
  EXPECT_NE(testing::connection(app).orders.find("1")->second.get(), first_copy);
  // The rows follow the copy now held.
  EXPECT_EQ(testing::connection(app).orders.newest_first(),
            (std::vector<const Order*>{&testing::connection(app).state.orders[1], &testing::connection(app).state.orders[0]}));
}

// A broker that pushes one order a list (TWS): a burst read in one pass
// leaves every order of it up to date, not only the last.
TEST_F(AppTest, EveryListOfABurstReachesTheSessionsOrders) {
  // The third list names order 3 alone, so the fill of order 2 is found in the middle list and
  // nowhere later. Looking at the state just once, after the whole burst, would miss it.
  connect_with([this] { return session(); });
  send(OrdersUpdated{"A", {testing::order("2", "MSFT", "2024-05-01T11:00:00Z")}});
  send(OrdersUpdated{"A", {testing::order("2", "MSFT", "2024-05-01T11:00:00Z", "FILLED")}});
  send(OrdersUpdated{"A", {testing::order("3", "MSFT", "2024-05-01T11:00:00Z")}});
  update_from_broker(app);
  const auto& orders = testing::connection(app).orders;
  // Stops the test before the next line dereferences the iterator.
  ASSERT_TRUE(orders.find("2") != orders.end());
  EXPECT_EQ(orders.find("2")->second->status, "FILLED");
  EXPECT_TRUE(orders.find("3") != orders.end());
}

// Covers the two ways an attempt can fail: the connector returns an error, whose text is shown, or
// it throws, and then no result arrives and the status says that the thread died. Both must leave
// the session ready for another c.
TEST_F(AppTest, ConnectionFailuresLeaveTheProgramDisconnected) {
  connect_with([]() -> ConnectResult { return fail(Error::connection("Connection refused")); });
  EXPECT_EQ(app.view.status, "Connection failed: connection error: Connection refused");
  EXPECT_FALSE(app.session.connecting || app.session.handle() || app.session.connect_rx);

  connect_with([]() -> ConnectResult { throw std::runtime_error("adapter bug"); });
  EXPECT_EQ(app.view.status, "Connection thread died");
  EXPECT_FALSE(app.session.connecting || app.session.handle() || app.session.connect_rx);
}

// The login worked here and only the stream failed. The snapshot therefore stays on the screen and
// the journal runs, but the handle is let go and no event queue remains.
TEST_F(AppTest, StreamFailureKeepsTheInitialStateAndStartsTheJournal) {
  connect_with([this] { return session(Error::websocket("handshake refused")); });
  EXPECT_EQ(app.view.status, "Stream failed: WebSocket error: handshake refused");
  EXPECT_FALSE(app.session.handle());
  EXPECT_FALSE(testing::connection(app).events);
  EXPECT_FALSE(app.session.connecting);
  // The session gives up the handle without calling disconnect on it.
  EXPECT_EQ(handle->disconnects, 0);
  EXPECT_EQ(testing::connection(app).state.accounts.size(), 2u);
  EXPECT_EQ(testing::connection(app).state.positions.size(), 1u);
  EXPECT_TRUE(testing::connection(app).orders.contains("1"));
  EXPECT_TRUE(testing::connection(app).journal);
}

// The connector blocks on a future, which keeps the first attempt open for as long as the test
// needs. The second c falls inside that time and must be answered with a status instead of a
// second worker.
TEST_F(AppTest, ConnectKeyTwiceStartsOneWorker) {
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<int> attempts = 0;
  // The shared future is copied into the closure; everything else is captured by reference, so the
  // test has to see the attempt finish before its locals go out of scope.
  app.session.connector = [&, released](const Config&) -> ConnectResult {
    ++attempts;
    released.wait();
    return fail(Error::config("late"));
  };
  normal_key(app.session, app.view, KeyCode::character('c'), term::KeyModifier::NONE);
  EXPECT_EQ(app.view.status, "Connecting to dxTrade…");
  normal_key(app.session, app.view, KeyCode::character('c'), term::KeyModifier::NONE);
  EXPECT_EQ(app.view.status, "Already connected — press d to disconnect");
  release.set_value();
  ASSERT_TRUE(testing::pass_until(app, [&] { return !app.session.connecting; }));
  // Checked after the attempt has ended, when a second worker started by the other key press would
  // have been counted too.
  EXPECT_EQ(attempts, 1);
}

// Pressing d while the connector is still working must win: the session that is built afterwards
// is thrown away, and neither the connection nor the status comes back.
TEST_F(AppTest, LateResultAfterDisconnectIsDiscarded) {
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> built = false;
  app.session.connector = [&, released](const Config&) -> ConnectResult {
    released.wait();
    auto result = session();
    // Set after session() has copied the fixture's handle. Without this flag the wait below could
    // end at once, since the use count is also 1 before the worker has built anything.
    built = true;
    return result;
  };
  normal_key(app.session, app.view, KeyCode::character('c'), term::KeyModifier::NONE);
  normal_key(app.session, app.view, KeyCode::character('d'), term::KeyModifier::NONE);
  EXPECT_EQ(app.view.status, "Disconnected");
  release.set_value();
  // The worker's send fails and it drops the session with its handle.
  ASSERT_TRUE(testing::pass_until(app, [&] { return built && handle.use_count() == 1; }));
  EXPECT_FALSE(app.session.connection || app.session.connecting);
  EXPECT_EQ(app.view.status, "Disconnected");
}

// Separates what belongs to the connection, which goes, from what belongs to the view: the table
// selection is reset and the pop-up closes, while the focus stays on the orders table.
TEST_F(AppTest, DisconnectDropsTheConnectionAndClosesThePopUpButKeepsFocus) {
  connect_with([this] { return session(); });
  app.view.orders_focus = true;
  app.view.orders_table.selected = 0;
  testing::connection(app).active_symbol = "AAPL";
  // Brings up an order form with some content, so that there is a pop-up for the disconnect to
  // close.
  testing::popup<OrderEntry>(app).symbol = "AAPL";

  do_disconnect(app.session, app.view);
  EXPECT_EQ(handle->disconnects, 1);
  // The connection record goes whole: handle, stream, journal, state,
  // session orders and active symbol.
  EXPECT_FALSE(app.session.connection || app.session.connecting);
  // The session can still be asked for its state without a connection and answers with an empty
  // one, so callers need no check of their own.
  EXPECT_TRUE(app.session.state().accounts.empty());
  EXPECT_FALSE(app.session.active_symbol());
  EXPECT_EQ(app.view.orders_table, ui::TableState{});
  EXPECT_TRUE(testing::showing<Dashboard>(app));
  EXPECT_EQ(app.view.status, "Disconnected");
  EXPECT_TRUE(app.view.orders_focus);
  EXPECT_FALSE((*sender)->send(Heartbeat{}));  // the stream thread would now end
}

// With automatic reconnecting off, a stream that ends leaves the connection record in place and
// marks it as lost, and the trader decides when to disconnect.
TEST_F(AppTest, ClosedEventQueueKeepsTheHandleAndSaysTheStreamEnded) {
  app.session.config.tui.auto_reconnect = false;
  connect_with([this] { return session(); });
  // The arrow goes through the shared pointer to the optional, so this destroys the sender and
  // closes the queue. Written with a dot, it would drop the fixture's pointer to the slot and
  // leave the sender alive.
  sender->reset();
  update_from_broker(app);
  EXPECT_EQ(app.session.handle(), handle.get());  // `d` still works
  EXPECT_TRUE(testing::connection(app).stream_lost);
  EXPECT_EQ(app.view.status, "Stream ended — press d, then c to reconnect");
  EXPECT_FALSE(testing::connection(app).events);  // nothing left to wait for
  do_disconnect(app.session, app.view);
  EXPECT_FALSE(app.session.connection);
}

// A lost stream is made again by itself: attempts with waits between them,
// the quotes asked for again, the snapshot's orders journalled.
TEST_F(AppTest, LostStreamReconnectsByItself) {
  // One short wait keeps the test quick while still going through the timed path between attempts.
  app.session.reconnect_waits = {std::chrono::milliseconds(1)};
  connect_with([this] { return session(); });
  // Selecting the position row is what makes AAPL active in the next pass, and that pass also
  // subscribes to its quotes. The count taken below therefore already includes this request.
  normal_key(app.session, app.view, Key::Down, term::KeyModifier::NONE);  // AAPL becomes active
  update_from_broker(app);
  ASSERT_EQ(testing::connection(app).active_symbol, "AAPL");
  const size_t subscriptions = handle->subscriptions.size();

  int attempts = 0;
  app.session.connector = [&](const Config&) -> ConnectResult {
    ++attempts;
    // An HTTP failure counts as temporary, so another attempt must follow; the second one
    // succeeds, which gives the two attempts checked below.
    if (attempts == 1) return fail(Error::http("HTTP 502 from x: "));
    return session();
  };
  sender->reset();
  update_from_broker(app);
  EXPECT_EQ(app.view.status, "Connection lost — reconnecting (attempt 1)");
  EXPECT_EQ(handle->disconnects, 1);
  EXPECT_FALSE(app.session.handle());
  EXPECT_EQ(testing::connection(app).state.positions.size(), 1u);  // the screen keeps what it showed
  ASSERT_TRUE(testing::pass_until(app, [&] { return app.view.status == "Reconnected to dxtrade"; }));
  EXPECT_EQ(attempts, 2);
  EXPECT_FALSE(app.session.reconnecting);
  EXPECT_EQ(app.session.handle(), handle.get());
  // One request more than before the loss: the active symbol is asked for again on the new link,
  // and just once. The watchlist plays no part in this test.
  ASSERT_EQ(handle->subscriptions.size(), subscriptions + 1);
  EXPECT_EQ(handle->subscriptions.back(), std::vector<std::string>{"AAPL"});
}

// Unlike a network error, a refused login ends the attempts at once, because trying again with the
// same password would be refused again. The second half checks that d ends a reconnect which is
// still waiting.
TEST_F(AppTest, RefusalsStopReconnectingAndDisconnectStopsIt) {
  app.session.reconnect_waits = {std::chrono::milliseconds(1)};
  connect_with([this] { return session(); });
  app.session.connector = [](const Config&) -> ConnectResult {
    return fail(Error::login_failed("bad password"));
  };
  sender->reset();
  update_from_broker(app);
  ASSERT_TRUE(testing::pass_until(app, [&] { return !app.session.reconnecting; }));
  EXPECT_EQ(app.view.status, "Connection failed: " + Error::login_failed("bad password").display());
  EXPECT_FALSE(app.session.handle());

  // d stops a reconnect that is waiting for its next attempt.
  *sender = std::nullopt;
  // With an hour to wait, no attempt can come due during the test, so it must be the key press
  // that ends the reconnect.
  app.session.reconnect_waits = {std::chrono::hours(1)};
  connect_with([this] { return session(); });
  sender->reset();
  update_from_broker(app);
  ASSERT_TRUE(app.session.reconnecting);
  normal_key(app.session, app.view, KeyCode::character('d'), term::KeyModifier::NONE);
  EXPECT_FALSE(app.session.reconnecting);
  EXPECT_EQ(app.view.status, "Disconnected");
}

// A reconnect goes back to the account the trader was on, not to the
// configured one; a platform that lands elsewhere is refused, and nothing
// is traded there.
TEST_F(AppTest, AReconnectSelectsTheAccountThatWasCurrentWhenTheLinkDropped) {
  app.session.reconnect_waits = {std::chrono::milliseconds(1)};
  // Collects the account id from each configuration handed to the connector, with nullopt where
  // none was set, so the test can see what every attempt asked for.
  std::vector<std::optional<std::string>> asked;
  // A broker with paper accounts A and C that selects the account asked
  // for, or (`lands_on`) always the one given.
  std::optional<std::string> lands_on;
  // connect_using stores a copy of this lambda, but asked and lands_on are captured by reference.
  // Changing lands_on later in the test therefore changes what the installed connector does.
  auto connector = [&](const Config& config) -> ConnectResult {
    asked.push_back(config.account.id);
    auto result = session();
    // An account forced by lands_on comes first, then the one asked for, then A. The first connect
    // asks for none and lands on A; the reconnect asks for C and gets C; with lands_on set to A, a
    // request for C still gets A.
    const std::string current = lands_on.value_or(config.account.id.value_or("A"));
    // Replaces the accounts that session() put in: both are paper accounts here, so the choice
    // between them does not depend on allow_live.
    result->state.apply(
        AccountsUpdated{{testing::account("A"), testing::account("C")}, testing::account(current)});
    return result;
  };
  connect_using(connector);
  testing::connection(app).state.apply(AccountSwitched{"C"});  // the trader picked C

  sender->reset();
  update_from_broker(app);
  ASSERT_TRUE(testing::pass_until(app, [&] { return app.view.status == "Reconnected to dxtrade"; }));
  EXPECT_EQ(asked.back(), "C");
  EXPECT_EQ(testing::connection(app).state.current_account_id(), "C");

  // The platform comes back on A: the session is dropped and the attempts stop.
  lands_on = "A";
  // Taken before the link is cut, because the handle has already counted the disconnect from the
  // first reconnect.
  const int disconnects = handle->disconnects;
  sender->reset();
  update_from_broker(app);
  ASSERT_TRUE(testing::pass_until(app, [&] { return !app.session.reconnecting; }));
  EXPECT_EQ(app.view.status,
            "Connection failed: " + account_not_selected("C", std::string_view("A")).display());
  EXPECT_FALSE(app.session.handle());
  EXPECT_EQ(handle->disconnects, disconnects + 2);  // the lost session, then the one on A

  // d, then c: the configuration's account again.
  lands_on.reset();
  do_disconnect(app.session, app.view);
  *sender = std::nullopt;
  connect_using(connector);
  // The request for C belonged to the reconnect. After a full disconnect the connector again sees
  // the configuration as it was, which names no account.
  EXPECT_EQ(asked.back(), std::nullopt);
  EXPECT_EQ(testing::connection(app).state.current_account_id(), "A");
}

// With auto_reconnect off, c after a lost stream reconnects to the same
// account (d first would start from the configuration).
TEST_F(AppTest, ConnectAfterALostStreamKeepsTheAccount) {
  app.session.config.tui.auto_reconnect = false;
  // Should a reconnect start in spite of the setting, it would wait an hour, so it could not be
  // mistaken for the one made by the key press.
  app.session.reconnect_waits = {std::chrono::hours(1)};
  std::optional<std::string> asked;
  auto connector = [&](const Config& config) -> ConnectResult {
    asked = config.account.id;
    auto result = session();
    result->state.apply(AccountsUpdated{{testing::account("A"), testing::account("C")},
                                        testing::account(config.account.id.value_or("A"))});
    return result;
  };
  connect_using(connector);
  testing::connection(app).state.apply(AccountSwitched{"C"});
  sender->reset();
  update_from_broker(app);
  ASSERT_TRUE(testing::connection(app).stream_lost);
  // The old connection record is still there when c is pressed. Because its stream is marked as
  // lost, the key starts a new attempt instead of answering that the session is already connected.
  connect_using(connector);
  EXPECT_EQ(asked, "C");
  EXPECT_EQ(testing::connection(app).state.current_account_id(), "C");
  EXPECT_FALSE(testing::connection(app).stream_lost);
  EXPECT_EQ(app.view.status, "Reconnected to dxtrade");
}

// TWS still holding the client id after its restart: the same id is tried
// again after the normal wait, and the status says why.
TEST_F(AppTest, AClientIdStillInUseIsRetriedAfterTheNormalWait) {
  app.session.config.broker.client_id = 7;
  // The first attempt comes after 1 ms and is rejected; the second is then due an hour later. That
  // leaves the test a stable moment in which to look at the waiting reconnect.
  app.session.reconnect_waits = {std::chrono::milliseconds(1), std::chrono::hours(1)};
  connect_with([this] { return session(); });
  app.session.connector = [](const Config&) -> ConnectResult {
    return fail(Error::broker_rejected(
        "Failed to connect: TWS error 326: Unable to connect as the client id is already in use."));
  };
  sender->reset();
  update_from_broker(app);
  ASSERT_TRUE(testing::pass_until(
      app, [&] { return app.session.reconnecting && app.session.reconnecting->attempt == 2; }));
  EXPECT_EQ(app.view.status, "Client id 7 is still in use in TWS — retrying");
  // Thirty minutes lies well between the two waits, so this passes only if the second, one-hour
  // wait was used after the rejection.
  EXPECT_GT(app.session.reconnecting->due, std::chrono::steady_clock::now() + std::chrono::minutes(30));
}

// ---------------------------------------------------------------------------
// Broker actions off the loop.

// A broker that answers only when the test lets it, behind the real action
// worker, with AAPL active at 10.00 / 10.02 and two order hotkeys.
class ActionsTest : public AppTest {
 protected:
  ActionsTest() {
    // Replaced before the connect, so that the session's actions go through the real worker thread
    // from the start.
    app.session.make_actions = start_action_worker;
    connect_with([this] { return session(); });
    app.session.set_hotkeys({{"Shift+!", "limit_buy", std::nullopt, std::nullopt},
                             {"Shift+@", "limit_sell", std::nullopt, std::nullopt}});
    testing::connection(app).active_symbol = "AAPL";
    send(QuoteUpdated{{"AAPL", 10.00, 10.02, std::nullopt, std::nullopt}});
    update_from_broker(app);
    // The gate goes in last, after the connect and the subscription for AAPL have been made. In
    // the capture, the right-hand answered is the promise member and the left-hand one the shared
    // future taken from it; being shared, it can be waited on by every later call. get_future may
    // be called just once per promise.
    handle->while_answering = [answered = answered.get_future().share()] { answered.wait(); };
  }
  // A test that stops early may leave the worker waiting at the gate. This body runs before any
  // member or the base fixture is destroyed, so the worker is let go while the App it belongs to
  // still exists.
  ~ActionsTest() override { answer(); }

  // Passes on dispatch_key's result, which is true when the key ends the program.
  bool press(char32_t key) { return dispatch_key(app, term::KeyEvent{KeyCode::character(key)}); }
  // Opens the gate for good. The flag is needed because tests call this themselves and the
  // destructor calls it again, and a second set_value on the same promise would throw.
  void answer() {
    if (!answered_yet) answered.set_value();
    answered_yet = true;
  }

  std::promise<void> answered;
  bool answered_yet = false;
};

// The form that sent an order is closed and another opened before the
// broker answers: the answer goes to the status, not into the new form,
// which would read as if its own order had been sent.
TEST_F(ActionsTest, AnOrdersAnswerNeverLandsInAFormOpenedAfterIt) {
  press('b');
  press(U'1');  // the quantity; symbol and price come from the quote
  dispatch_key(app, {Key::Enter});
  ASSERT_EQ(handle->placed.size(), 0u);  // the call is under way
  // Esc closes the form but does not recall the order, whose call is already with the broker.
  dispatch_key(app, {Key::Esc});
  press('b');
  ASSERT_TRUE(testing::showing<OrderEntry>(app));
  answer();
  ASSERT_TRUE(testing::pass_until(app, [&] { return app.view.status == "Sent: OK"; }));
  // The new form must be untouched: no message from the earlier order, and no quantity left over
  // from it.
  EXPECT_EQ(testing::popup<OrderEntry>(app).message, "");
  EXPECT_EQ(testing::popup<OrderEntry>(app).quantity, "");
}

// Four actions are queued behind one blocked broker call. The test first shows that keys and
// quotes are still handled, then opens the gate and checks that the calls were made in the order
// of the keys.
TEST_F(ActionsTest, TheLoopKeepsGoingWhileTheBrokerAnswersAndActionsFinishInKeyOrder) {
  press('!');
  // A limit buy takes the ask, 10.02, and the limit sell below takes the bid, 10.00; both are for
  // one share.
  EXPECT_EQ(app.view.status, "Buy AAPL ×1 @ 10.02 …");
  press('@');
  EXPECT_EQ(app.view.status, "Sell AAPL ×1 @ 10.00 …");
  app.view.orders_focus = true;
  app.view.orders_table.selected = 0;
  press('x');
  EXPECT_EQ(app.view.status, "Cancelling 1 …");
  press('r');
  EXPECT_EQ(app.view.status, "Refreshing …");

  // Quotes are applied and keys read meanwhile.
  send(QuoteUpdated{{"AAPL", 11.00, 11.02, std::nullopt, std::nullopt}});
  update_from_broker(app);
  EXPECT_EQ(testing::connection(app).state.quotes.at("AAPL").ask, 11.02);
  // The first q during an order is not acted on straight away, it is remembered. The quit becomes
  // due once the orders have gone, as the last check of this test shows.
  EXPECT_FALSE(press('q'));
  EXPECT_EQ(app.view.status, "An order is still being sent — press q again to quit");
  EXPECT_FALSE(quit_is_due(app.session, app.view));

  answer();
  // The refresh was queued last, so seeing its status means that the three calls before it are
  // finished and the recorded lists are complete.
  ASSERT_TRUE(testing::pass_until(app, [&] { return app.view.status == "Refreshed"; }));
  EXPECT_EQ(handle->calls_seen(), (std::vector<std::string>{"place", "place", "cancel"}));
  ASSERT_EQ(handle->placed.size(), 2u);
  EXPECT_EQ(handle->placed[0].side, "BUY");
  EXPECT_EQ(handle->placed[1].side, "SELL");
  EXPECT_TRUE(quit_is_due(app.session, app.view));  // the orders went: the q stands
}

// A key held down sends a stream of presses. Here 21 of them arrive before the answer and one
// right after it, and the broker must still get a single order.
TEST_F(ActionsTest, AHeldHotkeyIsOneOrderWhateverTheBrokersDelay) {
  press('!');
  for (int i = 0; i < 20; ++i) press('!');  // repeats while the order is on its way
  EXPECT_EQ(app.view.status, "Ignored repeated Shift+!");
  answer();
  ASSERT_TRUE(testing::pass_until(app, [&] { return app.view.status == "Buy AAPL ×1 @ 10.02 → OK"; }));
  // The answer alone does not arm the hotkey again; otherwise a key still held when the broker
  // replied would send a second order.
  press('!');  // the next repeat, right after the answer
  EXPECT_EQ(app.view.status, "Ignored repeated Shift+!");
  ASSERT_TRUE(testing::pass_until(app, [&] { return !order_under_way(app.session); }));
  EXPECT_EQ(handle->placed.size(), 1u);
}

// The gate stays shut throughout, so the second q must end the program without waiting for the
// broker.
TEST_F(ActionsTest, QuitTwiceWhileAnOrderIsSentQuits) {
  press('!');
  EXPECT_FALSE(press('q'));
  EXPECT_TRUE(press('q'));
}

// The buy is already with the broker and cannot be taken back, while the sell and the refresh are
// still queued. Disconnecting drops those two and warns that the fate of the first is unknown.
TEST_F(ActionsTest, ADisconnectDropsTheActionsNotStarted) {
  press('!');
  // The fake handle notes a call when it begins, before the gate. Waiting for that note makes sure
  // the buy has left the queue; otherwise the number of dropped actions would depend on how fast
  // the worker thread started.
  ASSERT_TRUE(testing::pass_until(app, [&] { return !handle->calls_seen().empty(); }));  // under way
  press('@');
  press('r');
  press('d');
  const std::string said =
      "Disconnected — 2 queued actions dropped — an order was being sent: check the orders table";
  EXPECT_EQ(app.view.status, said);
  answer();
  // There is no event to wait for when nothing should happen, so a fixed pause gives a wrongly
  // kept action, or the late answer, time to show itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(handle->calls_seen(), std::vector<std::string>{"place"});
  EXPECT_EQ(app.view.status, said);  // the late answer is not shown
}

TEST_F(AppTest, BrokerNoticesGoToTheStatusLine) {
  connect_with([this] { return session(); });
  // The order of the cases matters, since all of them run on one connection: the loss marks the
  // broker as offline, the restore clears that mark, and the broken data farm after them must not
  // set it again.
  const std::vector<std::pair<BrokerEvent, std::string>> cases = {
      {ConnectionNotice{ConnectionNoticeKind::Lost, 1100, "Connectivity lost"},
       "TWS lost its connection to the broker (1100) — waiting"},
      {ConnectionNotice{ConnectionNoticeKind::Restored, 1101, "restored, data lost"},
       "TWS connection restored (1101) — data requested again"},
      {ConnectionNotice{ConnectionNoticeKind::RestoredDataKept, 1102, "restored, data kept"},
       "TWS connection restored (1102)"},
      {ConnectionNotice{ConnectionNoticeKind::FarmBroken, 2103,
                        "Market data farm connection is broken:usfarm"},
       "TWS: Market data farm connection is broken:usfarm (2103)"},
      {MarketDataFailed{"TSLA", 354, "Requested market data is not subscribed."},
       "No market data for TSLA: TWS error 354: Requested market data is not subscribed."},
      {ProtectedEntryCancelled{"104"}, "Protected entry 104 was not sent — cancelled"},
  };
  for (const auto& [event, status] : cases) {
    // The table is const, so each event is copied into the queue and can still be examined
    // afterwards.
    send(event);
    update_from_broker(app);
    EXPECT_EQ(app.view.status, status);
    if (const auto* notice = std::get_if<ConnectionNotice>(&event); notice && notice->code == 1100) {
      EXPECT_TRUE(testing::connection(app).broker_offline);
    }
  }
  EXPECT_FALSE(testing::connection(app).broker_offline);
}

// h reads the day's fills from the journal off the main thread and shows
// them; Esc closes.
TEST_F(AppTest, TodayPopupShowsTheJournalledFillsOfTheDay) {
  connect_with([this] { return session(); });
  // The pop-up covers the current trading day, so the fill has to carry the present time; a fixed
  // date like those in the other tests would fall outside it.
  const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  Order fill = testing::filled_order("9", "AAPL", "BUY", "OPENING", 101.5, 4, epoch_ms_to_iso(now_ms));
  fill.version = 1;
  send(OrdersUpdated{"A", {fill}});
  update_from_broker(app);
  // The writer journals on its own thread.
  ASSERT_TRUE(testing::pass_until(app, [&] {
    // Reads the journal in the same way as the pop-up. Pressing h before the row is there could
    // show a day without fills, and the test would then depend on the writer's speed.
    return load_today_summary(app.session.journal_path, "A", std::chrono::system_clock::now()).fills.size() ==
           1;
  }));

  normal_key(app.session, app.view, KeyCode::character('h'), term::KeyModifier::NONE);
  EXPECT_TRUE(testing::showing<TodayPopup>(app));
  // The pop-up opens at once with no summary, and the reader's result is put into it by a later
  // pass.
  ASSERT_TRUE(testing::pass_until(app, [&] { return testing::popup<TodayPopup>(app).summary.has_value(); }));
  EXPECT_EQ(testing::popup<TodayPopup>(app).summary->account_id, "A");
  ASSERT_EQ(testing::popup<TodayPopup>(app).summary->fills.size(), 1u) << testing::popup<TodayPopup>(app).summary->notice.value_or("");
  EXPECT_EQ(testing::popup<TodayPopup>(app).summary->fills[0].symbol, "AAPL");
  EXPECT_DOUBLE_EQ(testing::popup<TodayPopup>(app).summary->fills[0].quantity, 4);
  dispatch_key(app, {Key::Esc});
  EXPECT_TRUE(testing::showing<Dashboard>(app));
}

// ---------------------------------------------------------------------------
// One pass: session orders, clamps, active symbol.

TEST_F(AppTest, SessionOrdersKeepEveryKeyedOrderSeen) {
  connect_with([this] { return session(); });
  Order chained = testing::order("1", "AAPL", "2024-05-01T10:00:01Z");
  // A chain id takes precedence over the order id as the key. This order is therefore stored under
  // C1, and the entry made under 1 at connect stays beside it.
  chained.orderChainId = "C1";
  Order keyless;
  // With an empty chain id and no order id there is no key to store it under, so this order is
  // left out.
  keyless.orderChainId = "";
  send(OrdersUpdated{"A", {chained, keyless, testing::order("2", "MSFT", "2024-05-01T09:00:00Z")}});
  update_from_broker(app);
  send(OrdersUpdated{"A", {}});  // a later list without them removes nothing
  update_from_broker(app);
  std::vector<std::string> keys;
  for (const auto& [key, order] : testing::connection(app).orders) keys.push_back(key);
  // The map is sorted by key as text, and digits come before letters, so C1 is last.
  EXPECT_EQ(keys, (std::vector<std::string>{"1", "2", "C1"}));
}

// Orders are dated by transactionTime, or by issueTime when that is missing. That gives b at
// 12:00, c at 11:00 from its issue time, a at 10:00, and d, which has neither, at the end.
TEST_F(AppTest, SortedOrdersAreNewestFirstWithUntimedLast) {
  std::map<std::string, Order> orders;
  orders["a"] = testing::order("a", "X", "2024-05-01T10:00:00Z");
  orders["b"] = testing::order("b", "X", "2024-05-01T12:00:00Z");
  Order issued = testing::order("c", "X", "");
  issued.transactionTime.reset();
  issued.issueTime = "2024-05-01T11:00:00Z";
  orders["c"] = issued;
  Order untimed = testing::order("d", "X", "");
  untimed.transactionTime.reset();
  orders["d"] = untimed;
  std::vector<std::string> ids;
  for (const auto& order : sorted_orders(orders)) ids.emplace_back(*order.orderId);
  EXPECT_EQ(ids, (std::vector<std::string>{"b", "c", "a", "d"}));
}

// The sorted rows and the realized P&L are derived from the stored orders, so every insert,
// replacement and clear has to show up in them. The return value tells whether anything changed.
TEST_F(AppTest, SessionOrderViewsFollowEveryChange) {
  auto first_ids = [&] {
    std::vector<std::string> ids;
    for (const Order* order : testing::connection(app).orders.newest_first()) ids.emplace_back(*order->orderId);
    return ids;
  };
  const Order opening = testing::filled_order("o", "X", "BUY", "OPENING", 10, 5, "2024-05-01T10:00:00Z");
  EXPECT_TRUE(testing::connection(app).orders.insert_or_assign("o", opening));
  EXPECT_EQ(first_ids(), std::vector<std::string>{"o"});
  // An opening order realizes nothing by itself; P&L appears when a closing order is matched with
  // it.
  EXPECT_TRUE(testing::connection(app).orders.realized().empty());

  Order closing = testing::order("c", "X", "2024-05-01T11:00:00Z");
  EXPECT_TRUE(testing::connection(app).orders.insert_or_assign("c", closing));
  EXPECT_EQ(first_ids(), (std::vector<std::string>{"c", "o"}));
  EXPECT_FALSE(testing::connection(app).orders.insert_or_assign("c", closing));  // an equal order changes nothing

  // The resting order fills as a closing order: its P&L appears.
  closing = testing::filled_order("c", "X", "SELL", "CLOSING", 12, 5, "2024-05-01T11:00:00Z");
  EXPECT_TRUE(testing::connection(app).orders.insert_or_assign("c", closing));
  // Five bought at 10 and sold at 12 give (12 - 10) × 5 = 10, listed under the closing order's
  // key.
  EXPECT_EQ(testing::connection(app).orders.realized(), (std::map<std::string, double>{{"c", 10.0}}));

  Order later = opening;
  // Moving the opening order from 10:00 to 12:00 puts it after the closing one at 11:00, so the
  // rows must change places although no order was added.
  later.transactionTime = "2024-05-01T12:00:00Z";
  EXPECT_TRUE(testing::connection(app).orders.insert_or_assign("o", later));
  EXPECT_EQ(first_ids(), (std::vector<std::string>{"o", "c"}));
  testing::connection(app).orders.clear();
  EXPECT_TRUE(testing::connection(app).orders.newest_first().empty());
  EXPECT_TRUE(testing::connection(app).orders.realized().empty());
}

// When times are equal the key decides which opening order is matched first. The orders are
// inserted against key order, so that matching by insertion would give different numbers.
TEST_F(AppTest, SessionPnlMatchesOrdersOfEqualTimesInKeyOrder) {
  std::vector<Order> orders = {
      // No times (as IBKR orders come): the oldest, in key order.
      testing::filled_order("y", "X", "SELL", "CLOSING", 11, 5, ""),
      testing::filled_order("x", "X", "BUY", "OPENING", 10, 5, ""),
      testing::filled_order("c", "X", "SELL", "CLOSING", 15, 10, "2024-05-01T10:00:00Z"),
      testing::filled_order("b", "X", "BUY", "OPENING", 20, 10, "2024-05-01T10:00:00Z"),
      testing::filled_order("a", "X", "BUY", "OPENING", 10, 10, "2024-05-01T10:00:00Z"),
  };
  for (Order& order : orders) {
    // Removes the empty time text, so that these orders carry no transaction time at all.
    if (order_time_key(order).empty()) order.transactionTime.reset();
    testing::connection(app).orders.insert_or_assign(*order_key(order), order);
  }
  // Untimed, x comes before y: (11 - 10) × 5 = 5. At 10:00 the sale c is matched with a, the first
  // key: (15 - 10) × 10 = 50. Matched with b it would be -50, and against the average of both, 0.
  EXPECT_EQ(testing::connection(app).orders.realized(), (std::map<std::string, double>{{"y", 5.0}, {"c", 50.0}}));
}

// A selection past the end of a shortened list moves to the last row, and an empty list resets the
// whole table state, scroll offset included. The account picker's index gets the same treatment.
TEST_F(AppTest, SelectionsAreClampedToTheRows) {
  connect_with([this] { return session(); });
  send(PositionsUpdated{"A", {testing::position("AAPL", 1), testing::position("MSFT", 2)}});
  update_from_broker(app);
  app.view.positions_table.selected = 1;
  app.view.positions_table.offset = 1;

  send(PositionsUpdated{"A", {testing::position("AAPL", 1)}});
  update_from_broker(app);
  EXPECT_EQ(app.view.positions_table.selected, 0u);

  send(PositionsUpdated{"A", {}});
  update_from_broker(app);
  EXPECT_EQ(app.view.positions_table, ui::TableState{});

  testing::popup<AccountPicker>(app).index = 5;
  update_from_broker(app);
  // Two accounts give the indexes 0 and 1, so 5 is brought down to 1.
  EXPECT_EQ(testing::popup<AccountPicker>(app).index, 1u);
}

// A new order or position listed above the highlighted row must not move the
// highlight to another item: x would then cancel or close that one.
TEST_F(AppTest, SelectionsStayOnTheirItemWhenRowsAreInsertedOrRemoved) {
  connect_with([this] { return session(); });
  // Tab moves the focus to the orders table and selects its first row.
  normal_key(app.session, app.view, Key::Tab, term::KeyModifier::NONE);
  ASSERT_EQ(app.view.orders_table.selected, 0u);  // order 1

  // Order 2 is newer and takes row 0, which pushes order 1 down to row 1; the selection has to
  // follow it there.
  send(OrdersUpdated{"A",
                     {testing::order("1", "AAPL", "2024-05-01T10:00:00Z"),
                      testing::order("2", "MSFT", "2024-05-01T11:00:00Z")}});
  send(PositionsUpdated{
      "A", {testing::position("AAPL", 10), testing::position("MSFT", 5), testing::position("TSLA", 1)}});
  update_from_broker(app);
  EXPECT_EQ(app.view.orders_table.selected, 1u);
  normal_key(app.session, app.view, KeyCode::character('x'), term::KeyModifier::NONE);
  // This fixture does not install the threaded worker, so the broker call has already been made
  // when the key press returns and can be checked without a wait.
  EXPECT_EQ(handle->cancels.back().second, "1");
  EXPECT_EQ(app.view.status, "Cancelling 1");

  app.view.positions_table.selected = 1;  // MSFT
  // NVDA is inserted at the top, so MSFT moves from row 1 to row 2 and the selection goes with it.
  send(PositionsUpdated{"A",
                        {testing::position("NVDA", 1), testing::position("AAPL", 10),
                         testing::position("MSFT", 5), testing::position("TSLA", 1)}});
  update_from_broker(app);
  EXPECT_EQ(app.view.positions_table.selected, 2u);
  // MSFT is gone: the selection stays at its row, now TSLA's.
  send(PositionsUpdated{
      "A", {testing::position("NVDA", 1), testing::position("AAPL", 10), testing::position("TSLA", 1)}});
  update_from_broker(app);
  EXPECT_EQ(app.view.positions_table.selected, 2u);
  send(PositionsUpdated{"A", {testing::position("NVDA", 1)}});
  update_from_broker(app);
  // Neither the selected item nor its row exists any more, so the selection falls back to the last
  // row left, row 0.
  EXPECT_EQ(app.view.positions_table.selected, 0u);
}

// Quotes are requested when the active symbol changes, not when the selected row does. Two rows
// for AAPL and one without a symbol lead to a single request.
TEST_F(AppTest, ActiveSymbolFollowsTheSelectionAndSubscribesOnce) {
  connect_with([this] { return session(); });
  send(PositionsUpdated{"A", {testing::position("AAPL", 1), testing::position("AAPL", 2), Position{}}});
  update_from_broker(app);
  EXPECT_FALSE(testing::connection(app).active_symbol);  // nothing selected yet

  app.view.positions_table.selected = 0;
  update_from_broker(app);
  app.view.positions_table.selected = 1;  // same symbol
  update_from_broker(app);
  app.view.positions_table.selected = 2;  // no symbol: the active one stays
  update_from_broker(app);
  EXPECT_EQ(testing::connection(app).active_symbol, "AAPL");
  EXPECT_EQ(handle->subscriptions, (std::vector<std::vector<std::string>>{{"AAPL"}}));

  send(OrdersUpdated{"A", {testing::order("2", "MSFT", "2024-05-01T11:00:00Z")}});
  update_from_broker(app);
  normal_key(app.session, app.view, Key::Tab, term::KeyModifier::NONE);  // selects the newest order
  update_from_broker(app);
  EXPECT_EQ(testing::connection(app).active_symbol, "MSFT");
  EXPECT_EQ(handle->subscriptions.back(), std::vector<std::string>{"MSFT"});
}

// ---------------------------------------------------------------------------
// Account picker and switching.

TEST_F(AppTest, PickerWrapsAndBlocksLiveAccounts) {
  connect_with([this] { return session(); });
  // Added straight to the state to get three rows. With just two, moving up and moving down from
  // the first row would land on the same one, and wrapping could not be told from an ordinary
  // step.
  testing::connection(app).state.accounts.push_back(testing::account("C"));
  normal_key(app.session, app.view, KeyCode::character('a'), term::KeyModifier::NONE);
  ASSERT_TRUE(testing::showing<AccountPicker>(app));
  EXPECT_EQ(testing::popup<AccountPicker>(app).index, 0u);
  dispatch_key(app, {Key::Up});
  EXPECT_EQ(testing::popup<AccountPicker>(app).index, 2u);
  dispatch_key(app, {Key::Down});
  EXPECT_EQ(testing::popup<AccountPicker>(app).index, 0u);
  dispatch_key(app, {KeyCode::character('j')});
  EXPECT_EQ(testing::popup<AccountPicker>(app).index, 1u);

  // The live account is refused before the broker is asked: no switch is recorded, and the picker
  // stays open for another choice.
  dispatch_key(app, {Key::Enter});  // B is live
  EXPECT_EQ(app.view.status, "Blocked: B is a live account (enable allow_live to trade live)");
  EXPECT_TRUE(testing::showing<AccountPicker>(app));
  EXPECT_TRUE(handle->switches.empty());

  // Inside the picker q closes the pop-up; it does not quit the program.
  dispatch_key(app, {KeyCode::character('q')});
  EXPECT_TRUE(testing::showing<Dashboard>(app));
}

// The broker is asked for every watchlist symbol's quotes whenever a link
// or an account starts: on connect, after an account switch and after a
// reconnect (there after the active symbol).
TEST_F(AppTest, TheWatchlistIsAskedForOnConnectSwitchAndReconnect) {
  const std::vector<std::string> listed{"MSFT", "TSLA"};
  app.session.config.watchlist.symbols = listed;
  app.session.reconnect_waits = {std::chrono::milliseconds(1)};
  connect_with([this] { return session(); });
  EXPECT_EQ(handle->subscriptions, std::vector<std::vector<std::string>>{listed});

  // Chosen from outside the watchlist, so that the request for the active symbol can be told from
  // the one for the list.
  testing::connection(app).active_symbol = "AAPL";
  size_t before = handle->subscriptions.size();
  sender->reset();
  update_from_broker(app);
  ASSERT_TRUE(testing::pass_until(app, [&] { return app.view.status == "Reconnected to dxtrade"; }));
  const std::vector<std::vector<std::string>> renewed(handle->subscriptions.begin() + before,
                                                      handle->subscriptions.end());
  // Two separate calls in this order: the active symbol first, so that the quote the trader is
  // looking at comes back first, then the whole list.
  EXPECT_EQ(renewed, (std::vector<std::vector<std::string>>{{"AAPL"}, listed}));

  // Account B is live, so without this the picker would refuse it and no switch would take place.
  app.session.config.account.allow_live = true;
  testing::popup<AccountPicker>(app).index = 1;
  before = handle->subscriptions.size();
  dispatch_key(app, {Key::Enter});
  ASSERT_EQ(testing::connection(app).state.current_account_id(), "B");
  ASSERT_EQ(handle->subscriptions.size(), before + 1);
  EXPECT_EQ(handle->subscriptions.back(), listed);
}

// The switch is applied when the key is pressed, without waiting for the broker's report. Events
// of the old account that were still on their way must not bring its orders back, and the report
// that follows must do no harm.
TEST_F(AppTest, SwitchIsAppliedAtOnceAndTheOldOrdersDoNotReturn) {
  connect_with([this] { return session(); });
  app.session.config.account.allow_live = true;
  testing::popup<AccountPicker>(app);
  testing::popup<AccountPicker>(app).index = 1;
  dispatch_key(app, {Key::Enter});
  EXPECT_EQ(handle->switches, std::vector<std::string>{"B"});
  EXPECT_EQ(app.view.status, "Switching to B");
  EXPECT_TRUE(testing::showing<Dashboard>(app));
  EXPECT_EQ(testing::connection(app).state.current_account_id(), "B");
  // The new account's orders have to be fetched, and one request is enough.
  EXPECT_EQ(handle->history_requests.size(), 1u);

  // A late list for the old account and the broker's own switch report.
  send(OrdersUpdated{"A", {testing::order("1", "AAPL", "2024-05-01T10:00:00Z")}});
  send(AccountSwitched{"B"});
  update_from_broker(app);
  EXPECT_TRUE(testing::connection(app).orders.empty());
  EXPECT_TRUE(testing::connection(app).state.positions.empty());

  // The new account's data is no longer dropped as another account's.
  send(PositionsUpdated{"B", {testing::position("EURUSD", 1)}});
  send(OrdersUpdated{"B", {testing::order("5", "EURUSD", "2024-05-01T12:00:00Z")}});
  update_from_broker(app);
  EXPECT_EQ(testing::connection(app).state.positions.size(), 1u);
  EXPECT_TRUE(testing::connection(app).orders.contains("5"));
}

// Choosing the account that is already current still clears the session's orders, and the next
// pass fills them again from the state. If that pass did not, the table would stay empty until the
// broker sent another list.
TEST_F(AppTest, SwitchToTheCurrentAccountListsItsOrdersAgain) {
  connect_with([this] { return session(); });
  testing::popup<AccountPicker>(app);
  testing::popup<AccountPicker>(app).index = 0;  // A, already current
  dispatch_key(app, {Key::Enter});
  EXPECT_TRUE(testing::connection(app).orders.empty());
  update_from_broker(app);  // the state kept A's orders
  EXPECT_TRUE(testing::connection(app).orders.contains("1"));
}

// The index stays at 0, which is account A. It is a paper account, so the request gets as far as
// the broker, whose error must leave the account and its orders as they were.
TEST_F(AppTest, SwitchErrorClosesThePickerAndKeepsTheAccount) {
  connect_with([this] { return session(); });
  handle->switch_result = fail(Error::config("unknown account"));
  testing::popup<AccountPicker>(app);
  dispatch_key(app, {Key::Enter});
  EXPECT_EQ(app.view.status, "Switch error: config error: unknown account");
  EXPECT_TRUE(testing::showing<Dashboard>(app));
  EXPECT_EQ(testing::connection(app).state.current_account_id(), "A");
  EXPECT_TRUE(testing::connection(app).orders.contains("1"));
}

TEST_F(AppTest, SwitchThatDidNotTakeEffectKeepsTheAccountAndSaysSo) {
  connect_with([this] { return session(); });
  // Needed so that the request for the live account B reaches the broker at all; otherwise the
  // local block would answer first.
  app.session.config.account.allow_live = true;
  handle->switch_result = fail(account_not_selected("B", "A"));
  testing::popup<AccountPicker>(app);
  testing::popup<AccountPicker>(app).index = 1;
  dispatch_key(app, {Key::Enter});
  EXPECT_EQ(app.view.status, "Account B could not be selected (the platform is on A)");
  EXPECT_EQ(testing::connection(app).state.current_account_id(), "A");
  EXPECT_TRUE(testing::connection(app).orders.contains("1"));
}

// Here the change comes from the broker and not from the picker. The orders collected for A must
// go all the same, or they would be listed under B.
TEST_F(AppTest, SessionOrdersEmptyWhenTheBrokerChangesTheAccount) {
  connect_with([this] { return session(); });
  send(AccountsUpdated{{testing::account("A"), testing::account("B")}, testing::account("B")});
  update_from_broker(app);
  EXPECT_TRUE(testing::connection(app).orders.empty());
}

// ---------------------------------------------------------------------------
// The day's order range in New York.

TEST(TodayOrderRange, StartsAtNewYorkMidnight) {
  using namespace std::chrono;
  // The expected length of the range is given as time really elapsed since midnight, which differs
  // from the clock reading on the days when the clocks change.
  struct Case {
    const char* name;
    sys_seconds now;
    hours since_midnight;
    minutes extra;
  };
  auto utc = [](int y, unsigned m, unsigned d, int h, int min) {
    return sys_days{year{y} / month{m} / day{d}} + hours{h} + minutes{min};
  };
  // In spring, midnight is 05:00 UTC and noon 16:00 UTC, 11 hours apart; in autumn they are 04:00
  // and 17:00 UTC, 13 hours apart. In the last case UTC has reached the 17th while New York is at
  // 21:00 on the 16th, so the range starts on the 16th.
  const Case cases[] = {
      {"winter 23:30", utc(2024, 1, 16, 4, 30), hours{23}, minutes{30}},        // EST
      {"summer 00:10", utc(2024, 7, 1, 4, 10), hours{0}, minutes{10}},          // EDT
      {"spring-forward noon", utc(2024, 3, 10, 16, 0), hours{11}, minutes{0}},  // 23-hour day
      {"fall-back noon", utc(2024, 11, 3, 17, 0), hours{13}, minutes{0}},       // 25-hour day
      {"UTC already tomorrow", utc(2024, 1, 17, 2, 0), hours{21}, minutes{0}},
  };
  for (const auto& c : cases) {
    // The odd 123 ms show that the end of the range keeps its milliseconds while the start falls
    // exactly on midnight: the difference must contain them in full.
    const auto [from, to] = today_order_range_ms(c.now + milliseconds{123});
    EXPECT_EQ(to, duration_cast<milliseconds>(c.now.time_since_epoch()).count() + 123) << c.name;
    EXPECT_EQ(to - from, duration_cast<milliseconds>(c.since_midnight + c.extra).count() + 123) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Diagnostic lines while full-screen.

class TempFile {
 public:
  // A tmpfile has no name to clean up and is removed when it is closed, which the destructor does.
  TempFile() : file_(std::tmpfile()) {}
  ~TempFile() { std::fclose(file_); }
  std::FILE* get() const { return file_; }
  std::string text() const {
    // Pushes out what is still in the stream's buffer before the position goes back to the start.
    std::fflush(file_);
    std::rewind(file_);
    std::string out;
    char chunk[4096];
    // Reads on until fread returns 0, which leaves the position at the end of the file. Lines
    // printed after a call to text() are therefore appended and do not overwrite earlier ones.
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file_)) > 0;) out.append(chunk, n);
    return out;
  }

 private:
  std::FILE* file_;
};

// While lines are held, the forward callback gets each one at once and the output stays empty. The
// inner block ends after two calls to release(), so the final check shows that the destructor does
// not print the lines again either.
TEST(DiagnosticsHoldTest, HeldLinesGoToTheLogAtOnceAndToStderrAfterRelease) {
  TempFile out;
  std::vector<std::string> forwarded;
  {
    DiagnosticsHold hold(
        true, [&](std::string_view line) { forwarded.emplace_back(line); }, out.get());
    diag("[ibkr] connected");
    diag("[auth] login ok");
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(forwarded, (std::vector<std::string>{"[ibkr] connected", "[auth] login ok"}));
    hold.release();
    EXPECT_EQ(out.text(), "[ibkr] connected\n[auth] login ok\n");
    hold.release();  // idempotent
  }
  EXPECT_EQ(out.text(), "[ibkr] connected\n[auth] login ok\n");
}

TEST(DiagnosticsHoldTest, KeepsOnlyTheMostRecentLines) {
  TempFile out;
  {
    // An empty callback is allowed: the lines are then kept without being forwarded.
    DiagnosticsHold hold(true, nullptr, out.get());
    for (size_t i = 0; i < DiagnosticsHold::kMaxHeldLines + 2; ++i) diag(fmt::format("[order] line {}", i));
  }  // the destructor releases
  const std::string text = out.text();
  EXPECT_TRUE(text.starts_with("(2 earlier diagnostic lines not kept)\n[order] line 2\n"))
      << text.substr(0, 80);
  EXPECT_TRUE(text.ends_with(fmt::format("[order] line {}\n", DiagnosticsHold::kMaxHeldLines + 1)));
}

// When hold is false the object stays out of the way: the line goes straight to standard error,
// the callback is not called, and release() has nothing to print.
TEST(DiagnosticsHoldTest, RedirectedStderrIsWrittenAtOnce) {
  TempFile out;
  std::vector<std::string> forwarded;
  DiagnosticsHold hold(
      false, [&](std::string_view line) { forwarded.emplace_back(line); }, out.get());
  // Not held: the default sink writes standard error directly.
  std::fflush(stderr);
  // Standard error is pointed at the temporary file for the length of one line. The duplicate
  // keeps the real one open, so it can be put back for the rest of the run.
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(::fileno(out.get()), STDERR_FILENO);
  // Nothing is checked while standard error is redirected, because a failure message could end up
  // in the file instead of the test's output.
  diag("[order] placed");
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  hold.release();
  // The line must be there once: written directly by diag(), and not printed a second time by the
  // release.
  EXPECT_EQ(out.text(), "[order] placed\n");
  EXPECT_TRUE(forwarded.empty());
}

}  // namespace
}  // namespace talvex
