/*
 * Drives AppState through the events it applies and checks what each one replaces, keeps or drops.
 * Most of the behaviour turns on the current account: lists that arrive before one is chosen are
 * parked by account id, later lists for other accounts are dropped, and metrics are cached per
 * account. The remaining tests cover merging of instruments and quotes, where the order of events
 * decides the result.
 */
#include "talvex/state.h"

#include <gtest/gtest.h>

namespace talvex {
namespace {

Account account(std::string id) {
  Account a;
  a.id = std::move(id);
  return a;
}

Order order(std::string id) {
  Order o;
  o.orderId = std::move(id);
  return o;
}

AccountMetrics metrics(double equity) {
  AccountMetrics m;
  m.equity = equity;
  return m;
}

AppState state_with_current(const std::string& id) {
  AppState state;
  state.apply(AccountsUpdated{{account("A"), account("B"), account("C")}, account(id)});
  return state;
}

TEST(AppStateTest, OrdersAreParkedUntilTheirAccountBecomesCurrent) {
  AppState state;
  state.apply(OrdersUpdated{"B", {order("b1")}});
  state.apply(OrdersUpdated{"C", {order("c1")}});
  state.apply(PositionsUpdated{"B", {Position{}}});
  // With no current account, neither list is shown; orders and positions wait in separate maps
  // keyed by account id.
  EXPECT_TRUE(state.orders.empty());
  EXPECT_EQ(state.pending_orders.size(), 2u);

  // Choosing B moves its parked lists into view and empties both maps, which also discards what
  // was parked for C.
  state.apply(AccountsUpdated{{account("B"), account("C")}, account("B")});
  ASSERT_EQ(state.orders.size(), 1u);
  EXPECT_EQ(state.orders[0].orderId, "b1");
  EXPECT_EQ(state.positions.size(), 1u);
  EXPECT_TRUE(state.pending_orders.empty());
  EXPECT_TRUE(state.pending_positions.empty());

  // The list parked for C is gone for good.
  state.apply(AccountSwitched{"C"});
  EXPECT_TRUE(state.orders.empty());
}

TEST(AppStateTest, ListsForOtherAccountsAreDroppedAndEmptyIdsReplace) {
  AppState state = state_with_current("A");
  state.apply(OrdersUpdated{"A", {order("a1")}});
  // Once an account is current, a list for another one is dropped rather than parked, as the empty
  // pending map below confirms.
  state.apply(OrdersUpdated{"B", {order("b1")}});
  ASSERT_EQ(state.orders.size(), 1u);
  EXPECT_EQ(state.orders[0].orderId, "a1");
  // An empty account id means the current account, so these two orders replace a1 instead of being
  // added to it.
  state.apply(OrdersUpdated{"", {order("x"), order("y")}});
  EXPECT_EQ(state.orders.size(), 2u);
  EXPECT_TRUE(state.pending_orders.empty());
}

TEST(AppStateTest, MetricsCacheFollowsAccountSwitches) {
  AppState state = state_with_current("A");
  state.apply(MetricsUpdated{"A", metrics(1)});
  // B is not current, so its metrics go to the cache only and the visible equity stays at 1.
  state.apply(MetricsUpdated{"B", metrics(2)});
  EXPECT_EQ(state.metrics->equity, 1.0);

  state.apply(OrdersUpdated{"A", {order("a1")}});
  state.apply(AccountSwitched{"A"});  // same account: lists kept
  EXPECT_EQ(state.orders.size(), 1u);

  // The switch brings back B's cached equity of 2, while the orders on show belonged to A and are
  // cleared.
  state.apply(AccountSwitched{"B"});
  EXPECT_EQ(state.current_account->id, "B");
  EXPECT_EQ(state.metrics->equity, 2.0);
  EXPECT_TRUE(state.orders.empty());

  state.apply(AccountSwitched{"Z"});  // unknown: nothing changes
  EXPECT_EQ(state.current_account->id, "B");

  state.apply(MetricsUpdated{"", metrics(3)});  // empty id: current, not cached
  EXPECT_EQ(state.metrics->equity, 3.0);
  EXPECT_EQ(state.metrics_cache.count(""), 0u);
}

TEST(AppStateTest, UnchangedAccountsKeepListsButEmptyPendingMaps) {
  AppState state = state_with_current("A");
  state.apply(OrdersUpdated{"A", {order("a1")}});
  state.apply(MetricsUpdated{"A", metrics(1)});
  // Written straight into the map, because an OrdersUpdated for B would be dropped while A is
  // current.
  state.pending_orders["B"] = {order("b1")};
  // Announcing the same current account again must not clear its orders or metrics, yet it still
  // empties the parked lists.
  state.apply(AccountsUpdated{{account("A")}, account("A")});
  EXPECT_EQ(state.orders.size(), 1u);
  EXPECT_TRUE(state.metrics.has_value());
  EXPECT_TRUE(state.pending_orders.empty());
}

TEST(AppStateTest, PositionsTakeTheirSymbolFromKnownInstruments) {
  AppState state = state_with_current("A");
  Instrument first;
  first.id = "42";
  first.symbol = "AAPL";
  Instrument other = first;
  // Instruments are told apart by symbol, so both stay in the list, and a lookup of id 42 must
  // give the first, AAPL.
  other.symbol = "MSFT";  // a second instrument with id 42 under another symbol
  state.apply(InstrumentsUpdated{{first, other}});

  Position unnamed;
  unnamed.positionKey = PositionKey{"42", "P1"};
  Position named = unnamed;
  named.symbol = "KEEP";
  Position unknown;
  unknown.positionKey = PositionKey{"7", std::nullopt};
  // The three positions cover a symbol filled in from the id, a symbol already present that must
  // survive, and an id with no instrument, which stays without a symbol.
  state.apply(PositionsUpdated{"A", {unnamed, named, unknown}});
  EXPECT_EQ(state.positions[0].symbol, "AAPL");
  EXPECT_EQ(state.positions[1].symbol, "KEEP");
  EXPECT_FALSE(state.positions[2].symbol.has_value());
}

TEST(AppStateTest, InstrumentsMergeBySymbolInPlace) {
  AppState state;
  Instrument a, b, a2;
  a.symbol = "A";
  b.symbol = "B";
  a2.symbol = "A";
  a2.description = "new";
  state.apply(InstrumentsUpdated{{a, b}});
  // The second A takes over the slot of the first instead of being appended, so B keeps index 1.
  state.apply(InstrumentsUpdated{{a2}});
  ASSERT_EQ(state.instruments.size(), 2u);
  EXPECT_EQ(state.instruments[0].description, "new");
  EXPECT_EQ(state.instruments[1].symbol, "B");
}

// Long lists take an indexed path; it must merge exactly as the scan does.
TEST(AppStateTest, LongInstrumentAndPositionListsMergeAsShortOnes) {
  std::vector<Instrument> list;
  for (int i = 0; i < 2000; ++i) {
    Instrument instrument;
    instrument.id = std::to_string(i % 1500);  // ids 0..499 twice: the first one names the position
    if (i % 700 != 699) instrument.symbol = "S" + std::to_string(i % 1200);  // repeats and absent symbols
    instrument.description = std::to_string(i);
    list.push_back(instrument);
  }
  AppState at_once = state_with_current("A");
  at_once.apply(InstrumentsUpdated{list});
  AppState one_by_one = state_with_current("A");
  // Feeding the instruments singly gives the reference result for the merge of the whole list.
  for (const Instrument& instrument : list) one_by_one.apply(InstrumentsUpdated{{instrument}});
  EXPECT_EQ(at_once.instruments, one_by_one.instruments);
  // Only i = 699 and i = 1399 have no symbol, and they merge into one entry. S699 is still present
  // through i = 1899, so all 1,200 symbols occur.
  ASSERT_EQ(at_once.instruments.size(), 1201u);  // 1,200 symbols and one absent

  std::vector<Position> positions(300);
  for (size_t i = 0; i < positions.size(); ++i)
    positions[i].positionKey = PositionKey{std::to_string(i * 7), std::nullopt};
  // Position ids run from 0 to 2093 in steps of 7, beyond the highest instrument id of 1499, so
  // the list holds ids without a match too.
  at_once.apply(PositionsUpdated{"A", positions});
  for (size_t i = 0; i < positions.size(); ++i) {
    const std::string id = std::to_string(i * 7);
    auto first = std::ranges::find(at_once.instruments, std::optional<std::string>(id), &Instrument::id);
    // Each list of one replaces the list before it, so the result to compare is at index 0.
    one_by_one.apply(PositionsUpdated{"A", {positions[i]}});
    ASSERT_EQ(at_once.positions[i].symbol, one_by_one.positions[0].symbol) << id;
    EXPECT_EQ(at_once.positions[i].symbol, first == at_once.instruments.end() ? std::nullopt : first->symbol);
  }
}

TEST(AppStateTest, QuotesMergeFieldByField) {
  AppState state;
  state.apply(QuoteUpdated{{"AAPL", 1.0, 2.0, std::nullopt, 10}});
  // Absent fields say nothing new: bid 1, ask 2 and timestamp 10 survive, and only last is filled
  // in with 1.5.
  state.apply(QuoteUpdated{{"AAPL", std::nullopt, std::nullopt, 1.5, std::nullopt}});
  const PriceQuote& quote = state.quotes.at("AAPL");
  EXPECT_EQ(quote.bid, 1.0);
  EXPECT_EQ(quote.ask, 2.0);
  EXPECT_EQ(quote.last, 1.5);
  EXPECT_EQ(quote.timestamp, 10);

  // A whole picture replaces what was known: a side it lacks is gone.
  state.apply(QuoteUpdated{{"AAPL", std::nullopt, 2.5, 1.5, std::nullopt}, true});
  // The bid of 1 and the timestamp of 10 are both gone, because the replacing quote carries
  // neither.
  EXPECT_EQ(state.quotes.at("AAPL"), (PriceQuote{"AAPL", std::nullopt, 2.5, 1.5, std::nullopt}));
}

TEST(AppStateTest, TheDelayedMarkStaysUntilTheBrokerSaysOtherwise) {
  AppState state;
  PriceQuote marked{"TSLA", std::nullopt, std::nullopt, std::nullopt, std::nullopt, true};
  state.apply(QuoteUpdated{marked});
  state.apply(QuoteUpdated{{"TSLA", 248.5, 248.6, std::nullopt, std::nullopt}});
  EXPECT_EQ(state.quotes.at("TSLA").delayed, true);  // a tick without the mark keeps it
  EXPECT_EQ(state.quotes.at("TSLA").bid, 248.5);
  // An explicit false is a value and clears the mark, whereas the absent bid and ask leave the
  // stored prices alone.
  marked.delayed = false;
  state.apply(QuoteUpdated{marked});
  EXPECT_EQ(state.quotes.at("TSLA").delayed, false);
  EXPECT_EQ(state.quotes.at("TSLA").ask, 248.6);

  // Failures and connection notices leave the picture as it was.
  auto before = state.quotes;
  state.apply(MarketDataFailed{"TSLA", 354, "Requested market data is not subscribed."});
  state.apply(
      ConnectionNotice{ConnectionNoticeKind::Lost, 1100, "Connectivity between IB and TWS has been lost."});
  EXPECT_EQ(state.quotes, before);
}

TEST(AppStateTest, HeartbeatChangesNothingAndDestinationsReplace) {
  AppState state = state_with_current("A");
  state.apply(OrdersUpdated{"A", {order("a1")}});
  state.apply(ShortLocateDestinationsUpdated{{"X", "Y"}});
  state.apply(Heartbeat{});
  EXPECT_EQ(state.orders.size(), 1u);
  EXPECT_EQ(state.short_locate_destinations, (std::vector<std::string>{"X", "Y"}));
  // An empty id matches whatever account is current, which is why updates without an id are
  // accepted.
  EXPECT_TRUE(state.is_current_account(""));
  EXPECT_TRUE(state.is_current_account("A"));
  EXPECT_FALSE(state.is_current_account("B"));
}

}  // namespace
}  // namespace talvex
