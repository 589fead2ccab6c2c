/*
 * Checks what key presses on the dashboard do to the view and the session, and which orders,
 * cancels and closes reach a broker double. Most tests connect the double, write quotes, positions
 * or orders straight into the connection, press keys, and then read the status line and the calls
 * the handle recorded. Keys go either directly to the normal-mode handler or through the
 * dispatcher, which the order form and the key kinds need. The guard against held keys reads a
 * clock that only the tests move, so its window is tested without waiting.
 */
#include "dashboard/keys.h"
#include "actions/order_price.h"

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "actions/connecting.h"
#include "app/app.h"
#include "app/tests/broker_double.h"
#include "log/debug_log.h"
#include "popups/order_entry.h"

namespace talvex {
namespace {

using namespace std::chrono_literals;
using term::Key;
using term::KeyCode;
using term::KeyKind;
using testing::FakeHandle;
namespace Mod = term::KeyModifier;

// The letter's case is part of the key: ch('C') and ch('c') match different hotkeys.
KeyCode ch(char32_t c) {
  return KeyCode::character(c);
}

// Gives each test a fresh app, a broker double and a clock that starts at zero. Nothing is
// connected until a test calls connect() or fills the connection itself.
class KeysTest : public ::testing::Test {
 protected:
  KeysTest() : app_ptr(testing::make_app(dir)), app(*app_ptr) {
    // The guard must read the fixture's clock; with a real one the presses of a test would fall
    // within microseconds of each other and count as a held key.
    app.view.hotkey_guard = HotkeyGuard([this] { return now; });
  }

  // Connects the double and makes `symbol` the active symbol.
  void connect(std::optional<std::string> symbol = "AAPL") {
    // Hands over the handle as it is at this moment, so a test that needs another broker type or
    // snapshots must replace `handle` before calling this.
    testing::connect_double(app, handle);
    testing::connection(app).active_symbol = std::move(symbol);
  }
  // A key pressed a second after the one before, at a trader's pace.
  bool press(KeyCode code, term::KeyModifiers modifiers = Mod::NONE) {
    // One second is longer than the default guard window of 400 ms, so the same hotkey pressed
    // twice through here acts twice. Tests of held keys pass a shorter pause themselves.
    return press_after(1s, code, modifiers);
  }
  // Moves the clock first, so `pause` is the time since the key before. It calls the normal-mode
  // handler directly, which means an open pop-up does not get the key; tests of a pop-up's own
  // keys use dispatch_key. The result is the handler's, true for q.
  bool press_after(std::chrono::milliseconds pause, KeyCode code, term::KeyModifiers modifiers = Mod::NONE) {
    now += pause;
    return normal_key(app.session, app.view, code, modifiers);
  }
  // Connects the double with a quote for AAPL and two order hotkeys.
  void arm_order_hotkeys() {
    connect("AAPL");
    // Bid and ask differ, so a test can tell which side priced an order: a buy takes 10.02, a sell
    // 10.00.
    testing::connection(app).state.quotes["AAPL"] = PriceQuote{"AAPL", 10.00, 10.02, std::nullopt, std::nullopt};
    testing::connection(app).state.positions = {testing::position("AAPL", 3)};
    // The last binding names an action that does not exist, for the tests of how such a binding is
    // reported. None sets a quantity, which makes the limit orders one unit each.
    app.session.set_hotkeys({{"Shift+!", "limit_buy", std::nullopt, std::nullopt},
                             {"Shift+@", "limit_sell", std::nullopt, std::nullopt},
                             {"Shift+X", "close_position", std::nullopt, std::nullopt},
                             {"?", "buy_everything", std::nullopt, std::nullopt}});
  }

  std::chrono::steady_clock::time_point now;
  // Declared before the app because members are initialised in this order, and the constructor
  // passes the directory to make_app.
  testing::TempDir dir;
  std::unique_ptr<App> app_ptr;
  // Refers to what app_ptr owns, so it has to come after it.
  App& app;
  // Shared with the connection, so a test can still read the recorded calls and change the answers
  // after connecting.
  std::shared_ptr<FakeHandle> handle = std::make_shared<FakeHandle>();
};

// ---------------------------------------------------------------------------
// Selection and focus.

TEST_F(KeysTest, SelectionWrapsBothWaysFromNoSelection) {
  for (int i = 0; i < 5; ++i)
    testing::connection(app).state.positions.push_back(testing::position(fmt::format("S{}", i), 1));
  // No selection counts as row 0, so Down lands on row 1, and Up from the same state wraps to row
  // 4, the last of five.
  press(Key::Down);
  EXPECT_EQ(app.view.positions_table.selected, 1u);
  app.view.positions_table.selected.reset();
  press(Key::Up);
  EXPECT_EQ(app.view.positions_table.selected, 4u);
  // Row 4 is the last, so one step down wraps to 0, and k then wraps back to 4.
  press(ch('j'));
  EXPECT_EQ(app.view.positions_table.selected, 0u);
  press(ch('k'));
  EXPECT_EQ(app.view.positions_table.selected, 4u);
}

TEST_F(KeysTest, SelectionMovesTheFocusedTableOnly) {
  testing::connection(app).state.positions.push_back(testing::position("A", 1));
  testing::connection(app).orders.insert_or_assign("1", testing::order("1", "A", "t1"));
  testing::connection(app).orders.insert_or_assign("2", testing::order("2", "B", "t2"));
  app.view.orders_focus = true;
  // Moves from the implied row 0 to row 1 of two orders. The positions table has a row as well,
  // and must stay without a selection because it lacks the focus.
  press(Key::Down);
  EXPECT_EQ(app.view.orders_table.selected, 1u);
  EXPECT_FALSE(app.view.positions_table.selected);

  testing::connection(app).orders.clear();
  app.view.orders_table.selected.reset();
  press(Key::Down);  // an empty table changes nothing
  EXPECT_FALSE(app.view.orders_table.selected);
}

TEST_F(KeysTest, TabSelectsTheFirstRowOfANonEmptyTableWithoutSelection) {
  press(Key::Tab);  // empty orders table
  EXPECT_TRUE(app.view.orders_focus);
  EXPECT_FALSE(app.view.orders_table.selected);

  testing::connection(app).state.positions = {testing::position("A", 1), testing::position("B", 1)};
  // Cleared so that row 0 afterwards can only come from the Tab that brings the focus back.
  app.view.positions_table.selected.reset();
  press(Key::Tab, Mod::SHIFT);  // modifiers do not matter
  EXPECT_FALSE(app.view.orders_focus);
  EXPECT_EQ(app.view.positions_table.selected, 0u);

  testing::connection(app).orders.insert_or_assign("1", testing::order("1", "A", "t1"));
  app.view.orders_table.selected = 0;
  // Puts the positions on a row other than 0, so the check after Tab shows that the table losing
  // the focus keeps its selection.
  press(Key::Down);  // positions: 0 → 1
  press(Key::Tab);
  EXPECT_EQ(app.view.orders_table.selected, 0u);
  EXPECT_EQ(app.view.positions_table.selected, 1u);
}

// ---------------------------------------------------------------------------
// Keys that need a broker.

TEST_F(KeysTest, BrokerKeysWithoutConnectionSayNotConnected) {
  for (char32_t key : {U'a', U'r', U'x', U'd'}) {
    // Without this, the message left by one key would pass the check for the next.
    app.view.status.clear();
    press(ch(key));
    EXPECT_EQ(app.view.status, "Not connected") << static_cast<char>(key);
  }
  // With the orders focused, x means cancel instead of close, so the missing connection has to be
  // noticed on that path too.
  app.view.orders_focus = true;
  app.view.status.clear();
  press(ch('x'));
  EXPECT_EQ(app.view.status, "Not connected");
}

TEST_F(KeysTest, DisconnectWhileConnectingDisconnects) {
  // An attempt is under way but there is no connection yet; d must end the attempt and not answer
  // that nothing is connected.
  app.session.connecting = true;
  press(ch('d'));
  EXPECT_EQ(app.view.status, "Disconnected");
  EXPECT_FALSE(app.session.connecting);
}

TEST_F(KeysTest, QuitAndConfigEditor) {
  EXPECT_TRUE(press(ch('q')));
  app.session.config.broker.base_url = "https://broker.example";
  app.session.config.account.id = "ACC1";
  // Leaves an edited form in place. Esc goes to the normal-mode handler here, which has to build
  // the form anew from the configuration, so the edit is replaced by the configured URL and
  // account.
  testing::popup<ConfigEditor>(app).base_url = "unsaved edit";
  EXPECT_FALSE(press(Key::Esc));
  EXPECT_TRUE(testing::showing<ConfigEditor>(app));
  EXPECT_EQ(testing::popup<ConfigEditor>(app).base_url, "https://broker.example");
  EXPECT_EQ(testing::popup<ConfigEditor>(app).account, "ACC1");
}

TEST_F(KeysTest, AccountsKeyOpensThePickerAtTheCurrentAccount) {
  connect();
  // Connected, but the account list is still empty: the key gives a message and opens no pop-up.
  press(ch('a'));
  EXPECT_EQ(app.view.status, "No accounts available");
  EXPECT_TRUE(testing::showing<Dashboard>(app));

  testing::connection(app).state.accounts = {testing::account("A"), testing::account("B"), testing::account("C")};
  // C stands at index 2 of A, B, C, so a picker that simply started at the top would fail the
  // check.
  testing::connection(app).state.current_account = testing::account("C");
  press(ch('a'));
  EXPECT_TRUE(testing::showing<AccountPicker>(app));
  EXPECT_EQ(testing::popup<AccountPicker>(app).index, 2u);
}

// ---------------------------------------------------------------------------
// Refresh.

TEST_F(KeysTest, RefreshAppliesSnapshotsAndAsksForHistory) {
  // Replaced before connect(), which passes the handle on. With snapshots on, a refresh fetches
  // positions and orders from the double and applies the answers.
  handle = std::make_shared<FakeHandle>(BrokerType::Ibkr, /*snapshots=*/true);
  connect();
  testing::connection(app).state.accounts = {testing::account("A")};
  testing::connection(app).state.current_account = testing::account("A");
  handle->positions_result = std::vector<Position>{testing::position("MSFT", 3)};
  handle->orders_result = std::vector<Order>{testing::order("7", "MSFT", "2024-05-01T10:00:00Z")};

  press(ch('r'));
  EXPECT_EQ(app.view.status, "Refreshed");
  ASSERT_EQ(testing::connection(app).state.positions.size(), 1u);
  EXPECT_EQ(testing::connection(app).state.positions[0].symbol, "MSFT");
  EXPECT_TRUE(testing::connection(app).orders.contains("7"));
  ASSERT_EQ(handle->history_requests.size(), 1u);
  // Only the order of the two bounds is checked, not their values.
  EXPECT_LE(handle->history_requests[0].first, handle->history_requests[0].second);
}

TEST_F(KeysTest, RefreshErrorsStopAndKeepWhatWasApplied) {
  handle = std::make_shared<FakeHandle>(BrokerType::Ibkr, true);
  connect();
  // Positions are fetched first, so this failure must end the refresh before the orders are asked
  // for.
  handle->positions_result = fail(Error::config("no positions"));
  press(ch('r'));
  EXPECT_EQ(app.view.status, "Refresh error: config error: no positions");
  EXPECT_EQ(handle->order_fetches, 0);

  // Now the first step succeeds and the second fails: the new position stays in the state, and the
  // history request, which follows the orders, is not sent.
  handle->positions_result = std::vector<Position>{testing::position("MSFT", 3)};
  handle->orders_result = fail(Error::config("no orders"));
  press(ch('r'));
  EXPECT_EQ(app.view.status, "Refresh error: config error: no orders");
  EXPECT_EQ(testing::connection(app).state.positions.size(), 1u);
  EXPECT_TRUE(handle->history_requests.empty());
}

TEST_F(KeysTest, RefreshOnAHandleWithoutSnapshotsKeepsTheStreamedData) {
  connect();  // the DXtrade-like double keeps the empty defaults
  testing::connection(app).state.positions = {testing::position("EURUSD", 1000)};
  // Written to the streamed state only, not to the session's own order list. Finding it there
  // after the refresh shows that the refresh carries streamed orders over even when it fetches
  // nothing.
  testing::connection(app).state.orders = {testing::order("9", "EURUSD", "2024-05-01T10:00:00Z")};
  press(ch('r'));
  EXPECT_EQ(app.view.status, "Refreshed");
  // Not fetching at all is what protects the streamed data, since the double's default answer
  // holds no positions and applying it would empty the table.
  EXPECT_EQ(handle->position_fetches, 0);
  EXPECT_EQ(testing::connection(app).state.positions.size(), 1u);
  EXPECT_EQ(testing::connection(app).state.orders.size(), 1u);
  EXPECT_TRUE(testing::connection(app).orders.contains("9"));
  EXPECT_EQ(handle->history_requests.size(), 1u);
}

// ---------------------------------------------------------------------------
// Cancel and close.

TEST_F(KeysTest, CancelChecksTheSelectedOrder) {
  connect();
  app.view.orders_focus = true;
  press(ch('x'));
  EXPECT_EQ(app.view.status, "No order selected — use ↑↓ to select");

  // A cancel names the account along with the order, so one has to be current before the requests
  // below can be compared.
  testing::connection(app).state.accounts = {testing::account("ACC")};
  testing::connection(app).state.current_account = testing::account("ACC");
  // A finished order is refused by its status, and the check on the cancels shows that no request
  // left for it.
  testing::connection(app).orders.insert_or_assign("1", testing::order("1", "A", "2024-05-01T10:00:00Z", "FILLED"));
  press(ch('x'));
  EXPECT_EQ(app.view.status, "Order already FILLED");
  EXPECT_TRUE(handle->cancels.empty());

  // An hour later than the filled order, so it becomes row 0. It has both an id and a chain id,
  // and the request must carry the chain id.
  Order live = testing::order("2", "A", "2024-05-01T11:00:00Z");
  live.orderChainId = "chain-2";
  testing::connection(app).orders.insert_or_assign("chain-2", live);
  press(ch('x'));  // no selection counts as row 0, the newest
  EXPECT_EQ(app.view.status, "Cancelling chain-2");
  ASSERT_EQ(handle->cancels.size(), 1u);
  EXPECT_EQ(handle->cancels[0], std::make_pair(std::string("ACC"), std::string("chain-2")));

  handle->cancel_result = fail(Error::http("HTTP 400 from u: bad"));
  press(ch('x'));
  EXPECT_EQ(app.view.status, "Cancel error: HTTP error: HTTP 400 from u: bad");
  // A refusal (an order placed outside this terminal) reads as it stands.
  handle->cancel_result =
      fail(Error::refused("Order 4002 was placed outside this terminal — cancel it in TWS"));
  press(ch('x'));
  EXPECT_EQ(app.view.status, "Order 4002 was placed outside this terminal — cancel it in TWS");

  // An order with no id of either kind. Its time makes it the newest, so x reaches it without a
  // selection.
  Order without_id;
  without_id.transactionTime = "2024-05-01T12:00:00Z";
  testing::connection(app).orders.insert_or_assign("odd", without_id);
  press(ch('x'));
  EXPECT_EQ(app.view.status, "No order ID");
}

// The platform leaves an entry's protective orders working when the entry
// goes: x on the entry cancels each that still works. TWS cancels them with
// the entry itself.
TEST_F(KeysTest, CancelOnAnEntryTakesItsWorkingProtectiveOrders) {
  // Sets up the same four orders for each broker type: an entry, its working stop and target, and
  // one protective order already cancelled. The entry is an hour newer than the others, which puts
  // it at row 0.
  auto arrange = [this](std::shared_ptr<FakeHandle> broker) {
    handle = std::move(broker);
    app.session.connection.reset();  // a new link, with a runner of its own
    connect();
    testing::connection(app).state.current_account = testing::account("ACC");
    auto& orders = testing::connection(app).orders;
    orders.clear();
    Order entry = testing::order("E1", "AAPL", "2024-05-01T10:00:00Z");
    entry.orderChainId = "chain-E1";
    orders.insert_or_assign("chain-E1", entry);
    orders.insert_or_assign("S1", testing::protective_order("S1", "E1", "STOP", "2024-05-01T09:00:00Z"));
    orders.insert_or_assign("T1", testing::protective_order("T1", "E1", "LIMIT", "2024-05-01T09:00:00Z"));
    // No longer working, so cancelling the entry has to pass over it: the expected requests name
    // S1 and T1 but not T0.
    Order done = testing::protective_order("T0", "E1", "LIMIT", "2024-05-01T09:00:00Z");
    done.status = "CANCELLED";
    orders.insert_or_assign("T0", done);
    app.view.orders_focus = true;
  };
  using Cancels = std::vector<std::pair<std::string, std::string>>;

  arrange(std::make_shared<FakeHandle>(BrokerType::DxTrade));
  app.view.orders_table.select(0);
  press(ch('x'));
  // The entry goes first because its outcome decides the rest: the protective orders are cancelled
  // only once the entry's own cancel went through.
  EXPECT_EQ(handle->cancels, (Cancels{{"ACC", "chain-E1"}, {"ACC", "S1"}, {"ACC", "T1"}}));
  EXPECT_EQ(app.view.status, "Cancelling chain-E1, S1, T1");
  handle->cancels.clear();
  app.view.orders_table.select(3);  // rows: the entry, then T0, S1, T1 in key order
  press(ch('x'));
  EXPECT_EQ(handle->cancels, (Cancels{{"ACC", "T1"}}));  // a child alone goes alone

  // A protective order that fails stops none of the others.
  handle->cancels.clear();
  // Answers by order id, so S1 fails between two cancels that succeed. The status then names the
  // ones that went, followed by the error with the id it belongs to.
  handle->cancel_answer = [](std::string_view id) -> Result<std::string> {
    if (id == "S1") return fail(Error::http("HTTP 400 from u: bad"));
    return std::string("cancelled");
  };
  app.view.orders_table.select(0);
  press(ch('x'));
  EXPECT_EQ(handle->cancels, (Cancels{{"ACC", "chain-E1"}, {"ACC", "S1"}, {"ACC", "T1"}}));
  EXPECT_EQ(app.view.status, "Cancelling chain-E1, T1 — Cancel error: S1: HTTP error: HTTP 400 from u: bad");

  // An entry that cannot be cancelled may have filled: its protective
  // orders now guard the position, and stay.
  handle->cancels.clear();
  // With the answers by id gone, the general failure set next meets the entry's cancel. One
  // request is expected, since the protective orders must not be touched after it.
  handle->cancel_answer = nullptr;
  handle->cancel_result = fail(Error::http("HTTP 400 from u: bad"));
  app.view.orders_table.select(0);
  press(ch('x'));
  EXPECT_EQ(handle->cancels, (Cancels{{"ACC", "chain-E1"}}));
  EXPECT_EQ(app.view.status,
            "Cancel error: chain-E1: HTTP error: HTTP 400 from u: bad — its protective orders stay");

  // The same orders on the other broker type: a single request for the entry, although S1 and T1
  // are working here too.
  arrange(std::make_shared<FakeHandle>(BrokerType::Ibkr));
  app.view.orders_table.select(0);
  press(ch('x'));
  EXPECT_EQ(handle->cancels, (Cancels{{"ACC", "chain-E1"}}));
}

TEST_F(KeysTest, CloseSendsThePositionCodeAndSymbol) {
  connect();
  press(ch('x'));
  EXPECT_EQ(app.view.status, "No position selected — use ↑↓ to select");

  // No symbol and no uid, only a position code, which then serves as both halves of the request.
  Position keyed;
  keyed.positionKey = PositionKey{std::nullopt, "PC-1"};
  // Has a uid and a position code; the expected request names U-1, so the uid wins over the code.
  Position with_uid = testing::position("AAPL", 10);
  with_uid.uid = "U-1";
  with_uid.positionKey = PositionKey{std::nullopt, "PC-2"};
  testing::connection(app).state.positions = {keyed, with_uid, Position{}};

  press(ch('x'));  // row 0: the symbol falls back to the position code
  EXPECT_EQ(app.view.status, "Closing PC-1");
  app.view.positions_table.selected = 1;
  press(ch('x'));
  EXPECT_EQ(app.view.status, "Closing AAPL");
  // Each pair is the position's identifier followed by its symbol. The first row shows the
  // fallback for both, the second shows the uid with a real symbol.
  EXPECT_EQ(handle->closes,
            (std::vector<std::pair<std::string, std::string>>{{"PC-1", "PC-1"}, {"U-1", "AAPL"}}));

  handle->close_result = fail(Error::config("Use close_symbol_position for AAPL instead"));
  press(ch('x'));
  EXPECT_EQ(app.view.status, "Close error: config error: Use close_symbol_position for AAPL instead");
  // The last position has neither uid, code nor symbol, so there is nothing a close request could
  // name.
  app.view.positions_table.selected = 2;
  press(ch('x'));
  EXPECT_EQ(app.view.status, "No symbol for position");
}

// ---------------------------------------------------------------------------
// Hotkeys.

TEST(HotkeyParse, KeyTexts) {
  struct Case {
    const char* text;
    std::optional<HotkeyKey> expected;
  };
  // The part after the last plus is the key and the words before it are modifiers. A text with
  // nothing after the plus gives no key, and neither do names the parser does not know, here F5
  // and Home. A capital letter alone does not add Shift to the result.
  const Case cases[] = {
      {"Shift+!", HotkeyKey{ch('!'), Mod::SHIFT}},
      {"Alt+1", HotkeyKey{ch('1'), Mod::ALT}},
      {"Ctrl+Shift+x", HotkeyKey{ch('x'), Mod::CONTROL | Mod::SHIFT}},
      {"Meta+a", HotkeyKey{ch('a'), Mod::NONE}},   // unknown words are ignored
      {"shift+a", HotkeyKey{ch('a'), Mod::NONE}},  // words are case-sensitive
      {"C", HotkeyKey{ch('C'), Mod::NONE}},
      {"Enter", HotkeyKey{Key::Enter, Mod::NONE}},
      {"Alt+Space", HotkeyKey{ch(' '), Mod::ALT}},
      {"Backspace", HotkeyKey{Key::Backspace, Mod::NONE}},
      {"F5", std::nullopt},
      {"Home", std::nullopt},
      {"+", std::nullopt},
      {"", std::nullopt},
      {"Shift+", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_hotkey_key(c.text), c.expected) << c.text;
}

// Shift may be missing from the key event when the binding names it, but not the other way round:
// an event with Shift does not match a binding without it. Other modifiers have to be equal on
// both sides.
TEST(HotkeyMatch, ShiftIsOptionalOtherModifiersAreExact) {
  const std::vector<Hotkey> hotkeys = parse_hotkeys({
      {"Alt+1", "limit_sell", 1.0, 0.05},
      {"Shift+C", "close_half", std::nullopt, std::nullopt},
      {"7", "limit_buy", std::nullopt, std::nullopt},
      {"F5", "limit_buy", std::nullopt, std::nullopt},
  });
  // The match is a pointer into `hotkeys`, so comparing addresses shows which binding was found.
  // It is valid only as long as the vector is left alone.
  EXPECT_EQ(match_hotkey(hotkeys, ch('1'), Mod::ALT), &hotkeys[0]);
  EXPECT_EQ(match_hotkey(hotkeys, ch('1'), Mod::NONE), nullptr);
  EXPECT_EQ(match_hotkey(hotkeys, ch('1'), Mod::ALT | Mod::CONTROL), nullptr);
  // The capital already tells that Shift was held, so the binding matches whether or not the event
  // reports the modifier.
  EXPECT_EQ(match_hotkey(hotkeys, ch('C'), Mod::NONE), &hotkeys[1]);
  EXPECT_EQ(match_hotkey(hotkeys, ch('C'), Mod::SHIFT), &hotkeys[1]);
  EXPECT_EQ(match_hotkey(hotkeys, ch('c'), Mod::NONE), nullptr);
  EXPECT_EQ(match_hotkey(hotkeys, ch('7'), Mod::NONE), &hotkeys[2]);
  EXPECT_EQ(match_hotkey(hotkeys, ch('7'), Mod::SHIFT), nullptr);
  // The F5 binding has a text that parses to no key, so even the F5 key itself must not find it.
  EXPECT_EQ(match_hotkey(hotkeys, KeyCode::function(5), Mod::NONE), nullptr);
}

TEST_F(KeysTest, LimitPriceTakesTheQuoteSidePlusOffsetAndNeverTheLastTrade) {
  testing::connection(app).state.quotes["AAPL"] = PriceQuote{"AAPL", 10.00, 10.02, 10.01, std::nullopt};
  testing::connection(app).state.quotes["LAST"] = PriceQuote{"LAST", std::nullopt, std::nullopt, 10.01, std::nullopt};
  testing::connection(app).state.quotes["NONE"] =
      PriceQuote{"NONE", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_DOUBLE_EQ(*get_limit_price(testing::connection(app).state, "AAPL", true, 0.01), 10.03);
  EXPECT_DOUBLE_EQ(*get_limit_price(testing::connection(app).state, "AAPL", false, std::nullopt), 10.00);
  EXPECT_FALSE(get_limit_price(testing::connection(app).state, "LAST", false, -0.02));  // a side withdrawn
  EXPECT_FALSE(get_limit_price(testing::connection(app).state, "NONE", true, 0.01));
  // No quote was ever stored under this symbol, unlike NONE, which has a quote without prices.
  // Both give no price.
  EXPECT_FALSE(get_limit_price(testing::connection(app).state, "MISSING", true, std::nullopt));
}

// While the broker reports its link lost, no order leaves: hotkeys, x on a
// position and the form all say so first; cancels still go.
TEST_F(KeysTest, OrdersAreRefusedWhileTheBrokerIsOffline) {
  arm_order_hotkeys();
  // Set on a connection that otherwise has all an order needs, a symbol, a quote and a position,
  // so only the lost link can be the reason for a refusal.
  testing::connection(app).broker_offline = true;
  press(ch('!'));
  EXPECT_EQ(app.view.status, "Broker connection lost — order not sent");
  press(ch('X'));
  EXPECT_EQ(app.view.status, "Broker connection lost — order not sent");
  app.view.positions_table.selected = 0;
  press(ch('x'));
  EXPECT_EQ(app.view.status, "Broker connection lost — order not sent");
  press(ch('b'));
  testing::popup<OrderEntry>(app).quantity = "1";
  // Goes through the dispatcher because the open form has to receive Enter. The refusal then
  // appears in the form's message, not in the status line.
  dispatch_key(app, {Key::Enter});
  EXPECT_EQ(testing::popup<OrderEntry>(app).message, "Broker connection lost — order not sent");
  // Limit orders and close requests are recorded in separate lists, so both have to be empty.
  EXPECT_TRUE(handle->placed.empty());
  EXPECT_TRUE(handle->closes.empty());

  testing::connection(app).broker_offline = false;
  app.view.mode = Dashboard{};
  // The same key works again once the link is back, so a refused press leaves nothing behind that
  // blocks the hotkey.
  press(ch('!'));
  EXPECT_EQ(handle->placed.size(), 1u);
}

// A delayed quote prices no hotkey on a live account; on paper it does.
TEST_F(KeysTest, DelayedQuotesPriceHotkeysOnPaperAccountsOnly) {
  arm_order_hotkeys();
  // Replaces the bindings set above: one opens a position, the other closes half of one, and both
  // take their price from the quote.
  app.session.set_hotkeys({{"Shift+!", "limit_buy", std::nullopt, std::nullopt},
                           {"Shift+C", "close_half", std::nullopt, std::nullopt}});
  testing::connection(app).state.quotes["AAPL"].delayed = true;
  // The second argument is the paper flag, so this account is live and the delayed quote must stop
  // both hotkeys before an order leaves.
  testing::connection(app).state.current_account = testing::account("U1", false);
  for (char32_t key : {U'!', U'C'}) {
    press(ch(key));
    EXPECT_EQ(app.view.status, "Quote for AAPL is delayed — hotkeys need a live quote on a live account");
  }
  EXPECT_TRUE(handle->placed.empty());

  testing::connection(app).state.current_account = testing::account("DU1", true);
  press(ch('!'));
  press(ch('C'));
  // One order from each hotkey, with the quote still marked delayed: the account alone made the
  // difference.
  EXPECT_EQ(handle->placed.size(), 2u);
}

TEST_F(KeysTest, LimitHotkeysPlaceDayLimitOrdersAtTheQuote) {
  connect();
  testing::connection(app).state.quotes["AAPL"] = PriceQuote{"AAPL", 10.00, 10.02, 10.01, std::nullopt};
  // The fractional 2.9 shows what happens to a quantity that is not whole. The second binding has
  // no quantity and a negative offset.
  app.session.set_hotkeys(
      {{"Shift+@", "limit_buy", 2.9, 0.01}, {"Alt+1", "limit_sell", std::nullopt, -0.01}});

  press(ch('@'));
  ASSERT_EQ(handle->placed.size(), 1u);
  const auto& buy = handle->placed[0];
  EXPECT_EQ(buy.symbol, "AAPL");
  EXPECT_EQ(buy.side, "BUY");
  EXPECT_DOUBLE_EQ(buy.quantity, 2.9);
  EXPECT_EQ(buy.order_type, "LIMIT");
  // The ask plus the offset: 10.02 + 0.01. The last trade of 10.01 plays no part.
  EXPECT_DOUBLE_EQ(*buy.price, 10.03);
  EXPECT_EQ(buy.tif, "DAY");
  EXPECT_FALSE(buy.has_position_effect || buy.has_instrument_id);
  // The status shows whole units only, ×2 for 2.9, while the order sent keeps the full 2.9.
  EXPECT_EQ(app.view.status, "Buy AAPL ×2 @ 10.03 → OK");

  handle->place_result = fail(Error::broker_rejected("TWS error 201: Order rejected - reason: no margin"));
  press(ch('1'), Mod::ALT);
  ASSERT_EQ(handle->placed.size(), 2u);
  EXPECT_EQ(handle->placed[1].side, "SELL");
  // A binding without a quantity orders one unit, and its price is the bid plus the offset: 10.00
  // − 0.01 = 9.99.
  EXPECT_DOUBLE_EQ(handle->placed[1].quantity, 1.0);
  EXPECT_DOUBLE_EQ(*handle->placed[1].price, 9.99);
  EXPECT_EQ(app.view.status, "Sell error: TWS error 201: Order rejected - reason: no margin");
}

// Offsets put the stop on the losing side and the target on the winning
// side of the entry; a risk sizes the entry by the stop's distance.
TEST_F(KeysTest, ProtectedHotkeysSendTheirStopTargetAndRiskSize) {
  connect();
  testing::connection(app).state.quotes["AAPL"] =
      PriceQuote{"AAPL", 10.00, 10.20, std::nullopt, std::nullopt};
  HotkeyBinding buy{"Shift+!", "limit_buy", 5.0, std::nullopt};
  // Both offsets count from the entry price, here the ask: the stop is 10.20 − 0.20 = 10.00 and
  // the target 10.20 + 0.40 = 10.60.
  buy.stop_offset = 0.20;
  buy.target_offset = 0.40;
  HotkeyBinding sell{"Shift+@", "limit_sell", std::nullopt, std::nullopt};
  // For a sell the sides swap, so the stop lies above the entry at 10.00 + 0.25 = 10.25. With a
  // risk set, the size follows from the stop's distance and no quantity is needed.
  sell.stop_offset = 0.25;
  sell.risk = 100.0;
  HotkeyBinding far_target{"Shift+#", "limit_sell", 1.0, std::nullopt};
  far_target.target_offset = 20.0;
  app.session.set_hotkeys({buy, sell, far_target});

  press(ch('!'));
  ASSERT_EQ(handle->placed.size(), 1u);
  EXPECT_EQ(handle->placed[0].quantity, 5.0);
  EXPECT_EQ(*handle->placed[0].price, 10.20);  // the ask
  ASSERT_TRUE(handle->placed[0].protection);
  EXPECT_DOUBLE_EQ(*handle->placed[0].protection->stop, 10.00);
  EXPECT_DOUBLE_EQ(*handle->placed[0].protection->target, 10.60);
  EXPECT_EQ(app.view.status, "Buy AAPL ×5 @ 10.20 SL 10.00 TP 10.60 → OK");

  press(ch('@'));
  ASSERT_EQ(handle->placed.size(), 2u);
  EXPECT_EQ(handle->placed[1].side, "SELL");
  EXPECT_EQ(handle->placed[1].quantity, 400.0);  // 100 ÷ 0.25, the quantity left unset
  EXPECT_EQ(*handle->placed[1].price, 10.00);    // the bid
  // Only the stop was bound, so the target has to stay unset and not become a zero price.
  EXPECT_EQ(handle->placed[1].protection, (Protection{10.25, std::nullopt}));
  EXPECT_EQ(app.view.status, "Sell AAPL ×400 @ 10.00 SL 10.25 → OK");

  press(ch('#'));  // a target 20 below a bid of 10 is no price
  EXPECT_EQ(handle->placed.size(), 2u);
  EXPECT_EQ(app.view.status, "Target -10.00 must be above 0");
}

TEST_F(KeysTest, HotkeyOrdersAreWrittenToTheDebugLog) {
  const auto log_path = dir.path() / "debug.log";
  // The log has to be open before the first key, or its line would be missing from the comparison.
  init_debug_log(log_path.string());
  connect("AAPL");
  testing::connection(app).state.quotes["AAPL"] = PriceQuote{"AAPL", 10.00, 10.02, std::nullopt, std::nullopt};
  testing::connection(app).state.positions = {testing::position("AAPL", 3)};
  app.session.set_hotkeys({{"!", "limit_buy", std::nullopt, 0.01},
                           {"C", "close_half", std::nullopt, std::nullopt},
                           {"X", "close_position", std::nullopt, std::nullopt}});
  press(ch('!'));
  press(ch('C'));
  press(ch('X'));
  // Read while the log has not been closed, so each line must already have reached the file when
  // its key press returns.
  std::ifstream log(log_path);
  const std::string text{std::istreambuf_iterator<char>(log), {}};
  // The whole text is compared, so an extra line fails as well. The prices follow from the quote:
  // 10.02 + 0.01 for the buy, and the bid for half of 3. The full close is left to the broker and
  // logs no size or price.
  EXPECT_EQ(text,
            "hotkey limit_buy AAPL x1 @ 10.03\n"
            "hotkey close_half AAPL x1.5 @ 10.00\n"
            "hotkey close_position AAPL\n");
}

TEST_F(KeysTest, HotkeysNeedAConnectionASymbolAndAQuote) {
  app.session.set_hotkeys({{"!", "limit_buy", std::nullopt, std::nullopt}});
  press(ch('!'));  // not connected: nothing at all
  EXPECT_EQ(app.view.status, "");

  // Connected but without an active symbol. The test adds one missing thing at a time, and the
  // message changes with it.
  connect(std::nullopt);
  press(ch('!'));
  EXPECT_EQ(app.view.status, "No active symbol — navigate to a position or order first");

  testing::connection(app).active_symbol = "AAPL";
  press(ch('!'));
  EXPECT_EQ(app.view.status, "No quote for AAPL — press r");

  // There is still no quote for AAPL, yet the message is about the action, so the action is
  // checked before the price is looked up.
  app.session.set_hotkeys({{"!", "buy_everything", std::nullopt, std::nullopt}});
  press(ch('!'));
  EXPECT_EQ(app.view.status, "Unknown hotkey action: buy_everything");
  EXPECT_TRUE(handle->placed.empty());

  app.view.status.clear();
  press(ch('?'));  // no binding: nothing happens
  EXPECT_EQ(app.view.status, "");
}

TEST_F(KeysTest, CtrlCIsTheConnectKeyNotAHotkey) {
  // The attempt is bound to fail, but its result is taken in by a later pass of the loop, so right
  // after the key the session is still connecting.
  app.session.connector = [](const Config&) -> ConnectResult { return fail(Error::config("offline")); };
  // This binding would fit the key exactly; the status shows that the built-in connect key is
  // tried first.
  app.session.set_hotkeys({{"Ctrl+c", "limit_buy", std::nullopt, std::nullopt}});
  press(ch('c'), Mod::CONTROL);
  EXPECT_TRUE(app.session.connecting);
  EXPECT_EQ(app.view.status, "Connecting to dxTrade…");
}

TEST_F(KeysTest, ClosePositionHotkeyUsesTheFirstPositionOfTheSymbol) {
  connect("AAPL");
  app.session.set_hotkeys({{"Shift+X", "close_position", std::nullopt, std::nullopt}});
  press(ch('X'));
  EXPECT_EQ(app.view.status, "No open position in AAPL");

  // Placed between a position in another symbol and a second one in AAPL. The close has to skip
  // the first, take this one and leave the 7 further down alone.
  Position keyed = testing::position("AAPL", 5);
  keyed.positionKey = PositionKey{std::nullopt, "PC-9"};
  testing::connection(app).state.positions = {testing::position("MSFT", 1), keyed, testing::position("AAPL", 7)};
  // The test presses X without Shift before and with it here; the binding answers to both.
  press(ch('X'), Mod::SHIFT);
  EXPECT_EQ(app.view.status, "Closing AAPL");
  EXPECT_EQ(handle->closes, (std::vector<std::pair<std::string, std::string>>{{"PC-9", "AAPL"}}));
}

// A broker without a close request (TWS): x and the close hotkey close the
// whole position with a limit order at the quote, as the half close does.
TEST_F(KeysTest, WithoutABrokerCloseTheWholePositionIsClosedAtTheQuote) {
  arm_order_hotkeys();  // 3 AAPL at 10.00 / 10.02
  // From here on a close has to become an order. The last check of the test relies on it: no close
  // request may have been recorded.
  handle->closes_at_broker = false;
  press(ch('X'));
  ASSERT_EQ(handle->placed.size(), 1u);
  EXPECT_EQ(handle->placed[0].side, "SELL");
  EXPECT_DOUBLE_EQ(handle->placed[0].quantity, 3);
  EXPECT_DOUBLE_EQ(*handle->placed[0].price, 10.00);
  EXPECT_EQ(handle->placed[0].order_type, "LIMIT");
  EXPECT_EQ(app.view.status, "Close AAPL ×3 @ 10.00 → OK");

  app.view.orders_focus = false;
  app.view.positions_table.selected = 0;
  // A short position is closed by buying, so side and price both change: 4 bought at the ask of
  // 10.02.
  testing::connection(app).state.positions = {testing::position("AAPL", -4)};
  press(ch('x'));
  ASSERT_EQ(handle->placed.size(), 2u);
  EXPECT_EQ(handle->placed[1].side, "BUY");
  EXPECT_DOUBLE_EQ(handle->placed[1].quantity, 4);
  EXPECT_EQ(app.view.status, "Close AAPL ×4 @ 10.02 → OK");
  press_after(33ms, ch('x'));  // held: one close, not a short
  EXPECT_EQ(handle->placed.size(), 2u);
  EXPECT_EQ(app.view.status, "Ignored repeated x");

  // A position of zero can stay in the list; closing it would need an order of size zero, so it is
  // treated as no position.
  testing::connection(app).state.positions = {testing::position("AAPL", 0)};
  press(ch('x'));
  EXPECT_EQ(app.view.status, "No open position in AAPL");
  testing::connection(app).state.positions = {testing::position("AAPL", 3)};
  handle->place_result = fail(Error::refused("Order rejected"));
  press(ch('x'));
  EXPECT_EQ(app.view.status, "Close error: Order rejected");
  // The refused order counts as the third because the double records the call before it answers
  // with the failure.
  EXPECT_EQ(handle->placed.size(), 3u);
  EXPECT_TRUE(handle->closes.empty());
}

TEST_F(KeysTest, CloseHalfSizesAndSidesFromThePosition) {
  connect("AAPL");
  app.session.set_hotkeys({{"Shift+C", "close_half", std::nullopt, std::nullopt}});
  testing::connection(app).state.quotes["AAPL"] = PriceQuote{"AAPL", 10.00, 10.02, std::nullopt, std::nullopt};
  struct Case {
    // Left empty for a position that reports no quantity, which has to behave like a quantity of
    // zero.
    std::optional<double> quantity;
    const char* side;
    double size;
    double price;
    const char* status;
  };
  // Half of −7 is 3.5, bought at the ask; half of 3 is 1.5, sold at the bid. The order carries the
  // fraction while the status cuts it, to ×3 and ×1.
  const Case cases[] = {
      {-7, "BUY", 3.5, 10.02, "Close ½ AAPL ×3 @ 10.02 → OK"},
      {2, "SELL", 1, 10.00, "Close ½ AAPL ×1 @ 10.00 → OK"},
      {3, "SELL", 1.5, 10.00, "Close ½ AAPL ×1 @ 10.00 → OK"},
      // No shares: nothing to close, and nothing sold short.
      {0, nullptr, 0, 0, "No open position in AAPL"},
      {std::nullopt, nullptr, 0, 0, "No open position in AAPL"},
  };
  for (const auto& c : cases) {
    Position held = testing::position("AAPL", 0);
    held.quantity = c.quantity;
    testing::connection(app).state.positions = {held};
    // Emptied for each case, so the count and the first entry belong to the press that follows.
    handle->placed.clear();
    press(ch('C'));
    EXPECT_EQ(app.view.status, c.status);
    // A missing side marks the cases in which no order may leave.
    if (!c.side) {
      EXPECT_TRUE(handle->placed.empty());
      continue;
    }
    ASSERT_EQ(handle->placed.size(), 1u);
    EXPECT_EQ(handle->placed[0].side, c.side);
    EXPECT_DOUBLE_EQ(handle->placed[0].quantity, c.size);
    EXPECT_DOUBLE_EQ(*handle->placed[0].price, c.price);
    EXPECT_EQ(handle->placed[0].order_type, "LIMIT");
    EXPECT_EQ(app.view.status, c.status);
  }
  testing::connection(app).state.positions = {testing::position("AAPL", 2)};
  handle->place_result = fail(Error::config("closed market"));
  press(ch('C'));
  EXPECT_EQ(app.view.status, "Close ½ error: config error: closed market");

  // The position is still held, so the missing quote alone stops this close.
  testing::connection(app).state.quotes.clear();
  press(ch('C'));
  EXPECT_EQ(app.view.status, "No quote for AAPL — press r");
}

// ---------------------------------------------------------------------------
// Held hotkeys.

TEST_F(KeysTest, AHeldOrderHotkeyPlacesOneOrderUntilItRestsForTheGuardWindow) {
  arm_order_hotkeys();  // the default window: 400 ms
  press(ch('!'));
  ASSERT_EQ(handle->placed.size(), 1u);
  // These 30 repeats cover 990 ms, more than twice the window, and still send nothing: an ignored
  // press starts the window again, so it cannot run out while the key is held.
  for (int i = 0; i < 30; ++i) press_after(33ms, ch('!'));  // a second of auto-repeat
  EXPECT_EQ(handle->placed.size(), 1u);
  EXPECT_EQ(app.view.status, "Ignored repeated Shift+!");
  // One millisecond short, so it is ignored and starts the window anew. The next press therefore
  // needs a full 400 ms of its own, and exactly 400 is enough.
  press_after(399ms, ch('!'));
  EXPECT_EQ(handle->placed.size(), 1u);
  press_after(400ms, ch('!'));
  EXPECT_EQ(handle->placed.size(), 2u);
  EXPECT_EQ(app.view.status, "Buy AAPL ×1 @ 10.02 → OK");
}

// A slow broker blocks the loop: the repeats that queue up meanwhile are
// read only when the order call returns, and must not place more orders.
TEST_F(KeysTest, AHeldHotkeyPlacesOneOrderHoweverLongTheBrokerTakes) {
  arm_order_hotkeys();                                 // the default window: 400 ms
  // The call lasts longer than the window. If the window ran from the key press, it would be over
  // when the call returns and the first queued repeat would send a second order; it has to run
  // from the end of the call.
  handle->while_answering = [this] { now += 600ms; };  // a pre-check and an order, 300 ms each
  press(ch('!'));
  // No time passes between these, as for keys that waited in the terminal and are read in one go.
  for (int i = 0; i < 18; ++i) press_after(0ms, ch('!'));  // queued while the call ran
  for (int i = 0; i < 30; ++i) press_after(33ms, ch('!'));
  EXPECT_EQ(handle->placed.size(), 1u);
  EXPECT_EQ(app.view.status, "Ignored repeated Shift+!");
  press_after(400ms, ch('!'));
  EXPECT_EQ(handle->placed.size(), 2u);
}

// Enter in the order form sends an order: held, it sends one, like a held
// order hotkey, however long the broker takes.
TEST_F(KeysTest, AHeldEnterInTheOrderFormSendsOneOrder) {
  arm_order_hotkeys();
  open_order_entry(app.session, app.view, Side::Buy);
  ASSERT_TRUE(testing::showing<OrderEntry>(app));
  testing::popup<OrderEntry>(app).quantity = "1";
  // Sends Enter as a plain press, which is what a terminal that does not report repeats delivers
  // for a held key. Only the pause can then tell a repeat from a new press.
  auto enter = [&](std::chrono::milliseconds pause) {
    now += pause;
    dispatch_key(app, term::KeyEvent{Key::Enter, Mod::NONE, KeyKind::Press});
  };
  enter(1s);
  ASSERT_EQ(handle->placed.size(), 1u);
  // Again 990 ms of repeats at 33 ms, and the form's message, not the status line, tells that they
  // were ignored.
  for (int i = 0; i < 30; ++i) enter(33ms);
  EXPECT_EQ(handle->placed.size(), 1u);
  EXPECT_EQ(testing::popup<OrderEntry>(app).message, "Ignored repeated Enter");
  enter(400ms);
  EXPECT_EQ(handle->placed.size(), 2u);

  handle->while_answering = [this] { now += 600ms; };
  // After a second's rest this one is sent and takes 600 ms; the Enter right behind it must be
  // ignored, which leaves three orders in all.
  enter(1s);
  enter(0ms);  // queued while the call ran
  EXPECT_EQ(handle->placed.size(), 3u);
  handle->while_answering = nullptr;

  // A key typed in between shows a new intent: the next Enter sends.
  now += 10ms;
  // Only 20 ms lie between the last Enter and the next one, far inside the window, so it is this
  // other key that lets the next Enter through.
  dispatch_key(app, term::KeyEvent{ch('0'), Mod::NONE, KeyKind::Press});
  enter(10ms);
  EXPECT_EQ(handle->placed.size(), 4u);

  // Where the terminal reports repeats, only they are ignored.
  app.view.hotkey_guard.set_repeats_reported(true);
  dispatch_key(app, term::KeyEvent{Key::Enter, Mod::NONE, KeyKind::Repeat});
  EXPECT_EQ(handle->placed.size(), 4u);
  // No time has passed since the repeat. Once repeats are reported, the kind of the event decides
  // and the pause no longer matters.
  enter(0ms);
  EXPECT_EQ(handle->placed.size(), 5u);
}

// The guard holds back a hotkey only when it follows itself. The second ! comes 20 ms after the
// first and still acts, because @ was pressed between them: three orders within 20 ms.
TEST_F(KeysTest, DifferentHotkeysInQuickSuccessionAllAct) {
  arm_order_hotkeys();
  press(ch('!'));
  press_after(10ms, ch('@'));
  press_after(10ms, ch('!'));
  press_after(10ms, ch('X'));
  EXPECT_EQ(handle->placed.size(), 3u);
  EXPECT_EQ(handle->closes.size(), 1u);
  press_after(10ms, ch('X'));  // a close request is an order too
  EXPECT_EQ(handle->closes.size(), 1u);
  EXPECT_EQ(app.view.status, "Ignored repeated Shift+X");
  press_after(10ms, ch('?'));  // an unknown action sends nothing and is never held back
  press_after(10ms, ch('?'));
  EXPECT_EQ(app.view.status, "Unknown hotkey action: buy_everything");
}

TEST_F(KeysTest, AZeroGuardWindowLetsEveryPressAct) {
  arm_order_hotkeys();
  // Changed after the hotkeys were set, so the window has to be read from the configuration when a
  // key is pressed.
  app.session.config.tui.hotkey_guard_ms = 0;
  press(ch('!'));
  press_after(1ms, ch('!'));
  // A pause of zero is the limit case: with a window of zero even a press at the same instant
  // acts.
  press_after(0ms, ch('!'));
  EXPECT_EQ(handle->placed.size(), 3u);
}

TEST_F(KeysTest, ReportedRepeatsOfOrderHotkeysAreIgnoredOtherRepeatsAct) {
  arm_order_hotkeys();
  app.view.hotkey_guard.set_repeats_reported(true);
  // Uses the dispatcher because the kind of a key event is lost when the normal-mode handler is
  // called directly. The clock stands still throughout, so the kinds alone explain the results.
  auto send = [&](KeyCode code, KeyKind kind) { dispatch_key(app, term::KeyEvent{code, Mod::NONE, kind}); };
  send(ch('!'), KeyKind::Press);
  send(ch('!'), KeyKind::Repeat);
  send(ch('!'), KeyKind::Repeat);
  EXPECT_EQ(handle->placed.size(), 1u);
  EXPECT_EQ(app.view.status, "Ignored repeated Shift+!");
  send(ch('!'), KeyKind::Release);
  send(ch('!'), KeyKind::Press);  // at the same instant: the terminal says it is a new press
  EXPECT_EQ(handle->placed.size(), 2u);
  // A repeat is ignored even when no press of that key came before it.
  send(ch('X'), KeyKind::Repeat);
  EXPECT_TRUE(handle->closes.empty());

  testing::connection(app).state.positions = {testing::position("A", 1), testing::position("B", 1),
                                 testing::position("C", 1)};
  // From row 0 the press and the repeat move down one row each, to row 2. A release that also
  // moved would wrap to row 0 of the three.
  app.view.positions_table.selected = 0;
  send(Key::Down, KeyKind::Press);
  send(Key::Down, KeyKind::Repeat);
  send(Key::Down, KeyKind::Release);
  EXPECT_EQ(app.view.positions_table.selected, 2u);

  testing::popup<OrderEntry>(app);
  testing::popup<OrderEntry>(app).symbol = "AAPL";
  // The press and the repeat each delete one letter, AAPL to AA. A release that acted as well
  // would leave a single A.
  send(Key::Backspace, KeyKind::Press);
  send(Key::Backspace, KeyKind::Repeat);
  send(Key::Backspace, KeyKind::Release);
  EXPECT_EQ(testing::popup<OrderEntry>(app).symbol, "AA");
}

}  // namespace
}  // namespace talvex
