/*
 * Tests flattening in three layers: the market-hours clock, the plan computed from orders,
 * positions and quotes, and the two-press keys that carry a plan out. The plan tests call
 * plan_flatten on a hand-built scene and compare what it lists. The key tests drive flatten_key on
 * an app joined to a broker double, which records each call it gets and answers as the test sets
 * it up. Time is always passed in, so a confirmation can lapse or the evening can come without
 * waiting.
 */
#include "actions/flatten.h"

#include <future>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "actions/connecting.h"
#include "actions/flatten_plan.h"
#include "app/tests/broker_double.h"
#include "dashboard/keys.h"
#include "journal/trading_day.h"

namespace talvex {
namespace {

using namespace std::chrono;
using testing::FakeHandle;

// The caller says which offset holds. Hours past midnight roll into the next UTC day: 21:00 on
// Friday 5 July in summer becomes 25 h, which is 01:00 UTC on Saturday.
sys_seconds new_york(int y, unsigned m, unsigned d, int h, int min, bool summer) {
  // New York is UTC-4 in summer, UTC-5 in winter.
  return sys_days{year{y} / month{m} / day{d}} + hours{h + (summer ? 4 : 5)} + minutes{min};
}

// The session includes 09:30 and excludes 16:00. Winter and summer rows together rule out a fixed
// offset: UTC-4 all year would take the winter 09:29 for 10:29 and call it regular, and UTC-5 all
// year would take the summer 16:00 for 15:00.
TEST(RegularHours, AreNineThirtyToFourInNewYorkOnWeekdays) {
  struct Case {
    const char* name;
    sys_seconds now;
    bool regular;
  };
  const Case cases[] = {
      {"winter Tuesday 09:29", new_york(2024, 1, 16, 9, 29, false), false},
      {"winter Tuesday 09:30", new_york(2024, 1, 16, 9, 30, false), true},
      {"summer Monday 15:59", new_york(2024, 7, 1, 15, 59, true), true},
      {"summer Monday 16:00", new_york(2024, 7, 1, 16, 0, true), false},
      {"Saturday noon", new_york(2024, 7, 6, 12, 0, true), false},
      {"Sunday noon", new_york(2024, 7, 7, 12, 0, true), false},
      {"Friday night in New York, Saturday in UTC", new_york(2024, 7, 5, 21, 0, true), false},
  };
  for (const auto& c : cases) EXPECT_EQ(in_regular_hours(c.now), c.regular) << c.name;
}

// ---------------------------------------------------------------------------
// The plan.

Order working(std::string id, std::string symbol, std::optional<std::string> parent = std::nullopt) {
  Order order = testing::order(std::move(id), std::move(symbol), "2024-05-01T10:00:00Z");
  // A PARENT link naming the entry's id is what makes an order protective in these tests; without
  // one it stands alone.
  if (parent) {
    OrderLink link;
    link.linkType = "PARENT";
    link.linkedOrder = *parent;
    order.links = std::vector<OrderLink>{link};
  }
  return order;
}

struct PlanFixture {
  std::vector<Order> orders;
  std::vector<Position> positions;
  std::unordered_map<std::string, PriceQuote> quotes;

  // Builds the scene anew on each call, so one fixture can be planned for several brokers and
  // hours. The scene holds pointers into `orders` and to `quotes`, so neither may change before
  // plan_flatten returns.
  FlattenPlan plan(FlattenKind kind, BrokerType broker, bool regular_hours,
                   std::function<bool(const Order&)> may_cancel = nullptr) const {
    std::vector<const Order*> rows;
    for (const auto& order : orders) rows.push_back(&order);
    FlattenScene scene;
    scene.kind = kind;
    scene.broker = broker;
    scene.orders = rows;
    scene.positions = positions;
    scene.quotes = &quotes;
    scene.may_cancel = std::move(may_cancel);
    scene.regular_hours = regular_hours;
    return plan_flatten(scene);
  }
};

// Keeps the order of the cancels, so a comparison checks the sequence as well as the set.
std::vector<std::string> keys(const FlattenPlan& plan) {
  std::vector<std::string> out;
  for (const auto& cancel : plan.cancels) out.push_back(cancel.key);
  return out;
}

// An entry with its two protective orders, a protective order whose entry
// filled, a finished order and another client's order.
PlanFixture orders_of_every_kind() {
  // Orders 11 and 12 name 10 as their parent. Order 20 names 19, which is not in the list, so it
  // has to be cancelled by itself. Order 40 is filled and belongs in no plan. Order 30 is another
  // client's only where the test passes a predicate that says so.
  PlanFixture fixture;
  fixture.orders = {working("10", "AAPL"),       working("11", "AAPL", "10"),
                    working("12", "AAPL", "10"), working("20", "MSFT", "19"),
                    working("30", "TSLA"),       testing::order("40", "IBM", "2024-05-01T10:00:00Z", "FILLED")};
  return fixture;
}

TEST(FlattenPlan, ProtectiveOrdersGoWithTheirEntryOnIbkrAndBeforeItOnDxtrade) {
  const auto fixture = orders_of_every_kind();
  const auto not_30 = [](const Order& order) { return order.orderId != "30"; };

  const auto ibkr = fixture.plan(FlattenKind::CancelAll, BrokerType::Ibkr, true, not_30);
  // Two cancels cover four orders: 10 takes its children 11 and 12 along, and 20 goes alone. The
  // children get no cancel of their own but still count in orders(). Order 30 fails the predicate,
  // so it is only counted as left.
  EXPECT_EQ(keys(ibkr), (std::vector<std::string>{"10", "20"}));
  EXPECT_EQ(ibkr.cancels[0].children_going_along, 2u);
  EXPECT_EQ(ibkr.orders(), 4u);
  EXPECT_EQ(ibkr.left_to_other_clients, 1u);

  const auto dxtrade = fixture.plan(FlattenKind::CancelAll, BrokerType::DxTrade, true);
  // Here every open order needs its own cancel, children ahead of their entry, so five keys make
  // five orders. With no predicate given, none is left to other clients.
  EXPECT_EQ(keys(dxtrade), (std::vector<std::string>{"11", "12", "10", "20", "30"}));
  EXPECT_EQ(dxtrade.orders(), 5u);
  EXPECT_EQ(dxtrade.left_to_other_clients, 0u);
  EXPECT_TRUE(dxtrade.closes.empty());
}

TEST(FlattenPlan, ClosesAtMarketInRegularHoursAndThroughTheQuoteOutsideThem) {
  PlanFixture fixture;
  // The sign of the quantity gives the closing side: 10 held is sold, -3 is bought back as 3, and
  // 0 needs no order. Four positions thus make three closes in regular hours, NOQUOTE among them,
  // since a market order needs no price.
  fixture.positions = {testing::position("AAPL", 10), testing::position("MSFT", -3),
                       testing::position("FLAT", 0), testing::position("NOQUOTE", 5)};
  fixture.quotes["AAPL"] = {"AAPL", 100.00, 100.02, std::nullopt, std::nullopt};
  fixture.quotes["MSFT"] = {"MSFT", 400.00, 400.10, std::nullopt, std::nullopt};

  const auto regular = fixture.plan(FlattenKind::Flatten, BrokerType::Ibkr, true);
  ASSERT_EQ(regular.closes.size(), 3u);
  EXPECT_TRUE(regular.unpriced.empty());
  const OrderRequest& sell = regular.closes[0];
  EXPECT_EQ(sell.symbol, "AAPL");
  EXPECT_EQ(sell.side, Side::Sell);
  EXPECT_EQ(sell.quantity, 10);
  EXPECT_EQ(sell.type, OrderType::Market);
  EXPECT_FALSE(sell.price);
  EXPECT_FALSE(sell.outside_regular_hours);
  EXPECT_EQ(regular.closes[1].side, Side::Buy);
  EXPECT_EQ(regular.closes[1].quantity, 3);

  // Outside regular hours a close is a limit order and must have a quote. NOQUOTE moves to
  // `unpriced` but still counts as a position: 2 closes + 1 unpriced = 3.
  const auto after_hours = fixture.plan(FlattenKind::Flatten, BrokerType::Ibkr, false);
  ASSERT_EQ(after_hours.closes.size(), 2u);
  EXPECT_EQ(after_hours.unpriced, std::vector<std::string>{"NOQUOTE"});
  EXPECT_EQ(after_hours.positions(), 3u);
  // With a tick of 0.01 the sell goes at 100.00 - 0.05 = 99.95 and the buy at 400.10 + 0.05 =
  // 400.15. Both limits reach past the quoted price, so they can trade at once.
  const OrderRequest& limit_sell = after_hours.closes[0];
  EXPECT_EQ(limit_sell.type, OrderType::Limit);
  EXPECT_NEAR(*limit_sell.price, 99.95, 1e-9);  // the bid less five ticks
  EXPECT_TRUE(limit_sell.outside_regular_hours);
  EXPECT_NEAR(*after_hours.closes[1].price, 400.15, 1e-9);  // the ask and five ticks

  // Cancelling all orders leaves the positions open.
  EXPECT_TRUE(fixture.plan(FlattenKind::CancelAll, BrokerType::Ibkr, true).closes.empty());
}

// ---------------------------------------------------------------------------
// The keys.

class FlattenKeysTest : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared, so `dir` must stay above `app_ptr`,
  // and `app_ptr` above the reference `app` that is bound to it.
  FlattenKeysTest() : app_ptr(testing::make_app(dir)), app(*app_ptr) {
    app.session.config.tui.hotkey_guard_ms = 0;
  }

  // Account A is applied both as the only account listed and as the current one; the status texts
  // below name it. `snapshots` decides whether the double can be asked for its positions.
  Connection& connect(BrokerType broker, bool snapshots = false) {
    handle = std::make_shared<FakeHandle>(broker, snapshots);
    Connection& connection = testing::connect_double(app, handle);
    connection.state.apply(AccountsUpdated{{testing::account("A")}, testing::account("A")});
    return connection;
  }
  // The book goes in as broker events. sync_orders has to follow OrdersUpdated, as it works from
  // the orders that event puts into the state.
  void with_book(Connection& connection, std::vector<Order> orders, std::vector<Position> positions) {
    connection.state.apply(PositionsUpdated{"A", std::move(positions)});
    connection.state.apply(OrdersUpdated{"A", SharedOrders(std::move(orders))});
    connection.sync_orders();
  }
  // Two clocks are at work: `at` measures how long a question has stood, while `wall` decides
  // between market and limit closes.
  void press(FlattenKind kind, steady_clock::time_point at, system_clock::time_point wall = in_session) {
    flatten_key(app.session, app.view, kind, term::KeyKind::Press, at, wall);
  }

  static constexpr auto start = steady_clock::time_point{} + hours(1);
  // A Tuesday morning within regular hours, so a press without a time of its own closes at market.
  static inline const system_clock::time_point in_session = new_york(2024, 7, 2, 11, 0, true);
  testing::TempDir dir;
  std::unique_ptr<App> app_ptr;
  App& app;
  std::shared_ptr<FakeHandle> handle;
};

TEST_F(FlattenKeysTest, TheFirstPressOnlyAsksAndTheSecondFlattens) {
  auto& connection = connect(BrokerType::DxTrade, /*snapshots=*/true);
  with_book(connection, {working("7", "AAPL")}, {testing::position("AAPL", 10)});
  // The broker's book has a position the screen does not show yet.
  handle->positions_result = std::vector<Position>{testing::position("AAPL", 10), testing::position("MSFT", -2)};

  press(FlattenKind::Flatten, start);
  // The question counts what the screen shows, one position, although the broker's answer holds
  // two.
  EXPECT_EQ(app.view.status, "Flatten A: cancel 1 orders, close 1 positions — press F again to confirm");
  EXPECT_EQ(handle->calls_seen(), std::vector<std::string>{"positions"});  // nothing sent

  press(FlattenKind::Flatten, start + seconds(2));
  // The single `positions` call dates from the first press; confirming does not ask again. Its
  // answer is what gets closed, so two orders go out, after the cancel.
  EXPECT_EQ(handle->calls_seen(), (std::vector<std::string>{"positions", "cancel", "place", "place"}));
  EXPECT_EQ(handle->cancels, (std::vector<std::pair<std::string, std::string>>{{"A", "7"}}));
  ASSERT_EQ(handle->requests.size(), 2u);
  EXPECT_EQ(handle->requests[0].type, OrderType::Market);
  EXPECT_EQ(app.view.status, "Flattened A: 1 orders cancelled, 2 positions closed");
  // A finished run leaves nothing behind on the connection.
  EXPECT_FALSE(connection.flatten);
}

TEST_F(FlattenKeysTest, AnotherKeyOrThreeSecondsAbandonTheConfirmation) {
  auto& connection = connect(BrokerType::DxTrade);
  with_book(connection, {working("7", "AAPL")}, {});

  press(FlattenKind::CancelAll, start);
  EXPECT_EQ(app.view.status, "Cancel 1 working orders on A? press K again");
  // An ordinary key withdraws the question, so the next K has to ask afresh.
  normal_key(app.session, app.view, term::KeyCode::character('j'), term::KeyModifier::NONE);
  EXPECT_FALSE(app.view.flatten_confirm);
  press(FlattenKind::CancelAll, start + seconds(1));  // asks again
  EXPECT_TRUE(handle->calls_seen().empty());

  // The question was put at start + 1 s: after 2 s it still stands, after exactly 3 s it lapses.
  EXPECT_FALSE(expire_flatten_confirm(app.view, start + seconds(3)));
  EXPECT_TRUE(expire_flatten_confirm(app.view, start + seconds(4)));
  EXPECT_EQ(app.view.status, "Cancel all not confirmed");
  press(FlattenKind::CancelAll, start + seconds(4) + milliseconds(100));  // asks again
  // F comes within three seconds of K's question but puts its own in its place. K at 6 s therefore
  // asks again, and only K at 7 s sends the cancel.
  press(FlattenKind::Flatten, start + seconds(5));                         // F does not confirm K
  EXPECT_TRUE(handle->calls_seen().empty());

  press(FlattenKind::CancelAll, start + seconds(6));
  press(FlattenKind::CancelAll, start + seconds(7));
  EXPECT_EQ(handle->calls_seen(), std::vector<std::string>{"cancel"});
  EXPECT_EQ(app.view.status, "Cancelled 1 orders on A");
}

TEST_F(FlattenKeysTest, AHeldKeyIsNotItsOwnConfirmation) {
  auto& connection = connect(BrokerType::DxTrade);
  with_book(connection, {working("7", "AAPL")}, {});
  flatten_key(app.session, app.view, FlattenKind::CancelAll, term::KeyKind::Press, start, in_session);
  // All repeats carry the time of the press, well inside the three seconds, so it is their kind
  // and not their timing that keeps them from confirming.
  for (int i = 0; i < 10; ++i) {
    flatten_key(app.session, app.view, FlattenKind::CancelAll, term::KeyKind::Repeat, start, in_session);
  }
  EXPECT_EQ(app.view.status, "Ignored repeated K");
  EXPECT_TRUE(handle->calls_seen().empty());
}

TEST_F(FlattenKeysTest, IbkrLeavesOtherClientsOrdersAndSaysSoAndFailuresAreListed) {
  auto& connection = connect(BrokerType::Ibkr);
  // Order 9 plays another client's order. Placing is made to fail while cancelling still works, so
  // the final status has to report both outcomes.
  handle->cancellable = [](const Order& order) { return order.orderId != "9"; };
  handle->place_result = fail(Error::refused("No trading permission"));
  with_book(connection, {working("7", "AAPL"), working("8", "AAPL", "7"), working("9", "MSFT")},
            {testing::position("AAPL", 10)});
  connection.state.apply(QuoteUpdated{{"AAPL", 100.00, 100.02, std::nullopt, std::nullopt}});

  const auto evening = new_york(2024, 7, 2, 18, 0, true);
  connection.state.apply(PositionsUpdated{"A", {testing::position("AAPL", 10), testing::position("MSFT", 5)}});
  press(FlattenKind::Flatten, start, evening);
  // The two orders are 7 and its child 8; order 9 is not counted as one to cancel.
  EXPECT_EQ(app.view.status, "Flatten A: cancel 2 orders, close 2 positions — press F again to confirm");
  // MSFT has no quote to price its close: it is asked for while the trader confirms.
  EXPECT_EQ(handle->subscriptions, std::vector<std::vector<std::string>>{{"MSFT"}});
  // The quote arrives between the presses, and the second press uses it: MSFT now gets a limit
  // order. Clearing the subscriptions first lets the later check show that confirming asks for no
  // further quotes.
  connection.state.apply(QuoteUpdated{{"MSFT", 400.00, 400.10, std::nullopt, std::nullopt}});
  handle->subscriptions.clear();
  press(FlattenKind::Flatten, start + seconds(1), evening);
  EXPECT_EQ(handle->cancels, (std::vector<std::pair<std::string, std::string>>{{"A", "7"}}));
  ASSERT_EQ(handle->requests.size(), 2u);
  EXPECT_EQ(handle->requests[1].symbol, "MSFT");
  EXPECT_EQ(handle->requests[1].type, OrderType::Limit);
  EXPECT_TRUE(handle->requests[1].outside_regular_hours);
  EXPECT_TRUE(handle->subscriptions.empty());
  // The first refused close does not end the run. Each failure is listed with its reason, and the
  // count of cancelled orders includes the child that went with its entry.
  EXPECT_EQ(app.view.status,
            "Flatten A: 2 orders cancelled, 0 positions closed — failed: close AAPL: No trading permission; "
            "close MSFT: No trading permission — 1 orders of other clients left — cancel them in TWS");
}

// Fifty positions on IBKR: the requests keep a pause between them, so that
// with two messages each no second carries 45.
TEST_F(FlattenKeysTest, IbkrRequestsArePaced) {
  auto& connection = connect(BrokerType::Ibkr);
  std::vector<Position> positions;
  for (int i = 0; i < 50; ++i) positions.push_back(testing::position(fmt::format("S{}", i), 1));
  with_book(connection, {}, std::move(positions));
  press(FlattenKind::Flatten, start);
  press(FlattenKind::Flatten, start + seconds(1));
  const auto times = handle->call_times();
  // There are no orders to cancel and no snapshot is asked for, so the recorded calls are the
  // fifty closes alone.
  ASSERT_EQ(times.size(), 50u);
  for (size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], kIbkrFlattenPause) << i;
  EXPECT_EQ(app.view.status, "Flattened A: 0 orders cancelled, 50 positions closed");
}

TEST_F(FlattenKeysTest, ALostLinkEndsTheRunAndSaysWhereItStopped) {
  // A real worker is needed here: the run must stay unfinished while the test goes on pressing
  // keys.
  app.session.make_actions = start_action_worker;
  auto& connection = connect(BrokerType::DxTrade);
  std::promise<void> answered;
  // Holds the broker's answer back until `answered` is set. The future is shared because
  // std::function needs a copyable callable, which a lambda owning a plain std::future is not.
  handle->while_answering = [gate = answered.get_future().share()] { gate.wait(); };
  with_book(connection, {working("7", "AAPL"), working("8", "MSFT")}, {});
  press(FlattenKind::CancelAll, start);
  press(FlattenKind::CancelAll, start + seconds(1));
  EXPECT_EQ(app.view.status, "Cancelling all on A: 0/2 sent");
  // While a run is under way, a press of either kind only reports its progress.
  press(FlattenKind::Flatten, start + seconds(2));
  EXPECT_EQ(app.view.status, "Cancel all on A is under way — 0/2 answered");
  // Waits until the worker is inside the first cancel, so that exactly one action is still queued
  // when the link goes.
  ASSERT_TRUE(testing::pass_until(app, [&] { return !handle->calls_seen().empty(); }));
  do_disconnect(app.session, app.view);
  // Released only after the disconnect, so the first cancel is still unanswered when the run is
  // stopped: hence 0/2.
  answered.set_value();
  EXPECT_EQ(app.view.status,
            "Disconnected — 1 queued action dropped — cancel all on A stopped after 0/2 answered: check the tables");
}

}  // namespace
}  // namespace talvex
