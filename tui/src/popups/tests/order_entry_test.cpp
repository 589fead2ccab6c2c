// The order-entry form: opening and pre-filling, typing, focus, the send
// checks and the exact order handed to the broker, and the pop-up drawing.

#include "popups/order_entry.h"

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/tests/broker_double.h"
#include "ui/tests/buffer_text.h"

namespace talvex {
namespace {

using term::Key;
using term::KeyCode;
using term::KeyEvent;
using testing::FakeHandle;
using ui::Color;

// Drives the order-entry form key by key against a broker double and checks what the form shows
// and which orders and subscriptions reach the broker. The fixture connects the double, and its
// handle records the calls, so tests compare exact orders instead of trusting the form's message.
// Quotes are put straight into the connection's state; the form takes them up when it opens, at a
// later key, when it sizes an order or when it is drawn. The last tests render the form into a
// buffer and compare text and colours.
KeyEvent press(KeyCode code, term::KeyModifiers modifiers = term::KeyModifier::NONE) {
  return {code, modifiers};
}

// Prices left out stay absent, not zero. The form treats the two differently: an absent bid or ask
// cannot fill the price.
PriceQuote quote(std::string symbol, std::optional<double> bid, std::optional<double> ask,
                 std::optional<double> last = std::nullopt) {
  PriceQuote result;
  result.symbol = std::move(symbol);
  result.bid = bid;
  result.ask = ask;
  result.last = last;
  return result;
}

class OrderEntryTest : public ::testing::Test {
 protected:
  // `app_ptr` is built from `dir`, so the members must keep their order of declaration. The double
  // is shared with the app, which lets a test read the recorded orders after each key. The guard's
  // clock below moves on by one second at each reading, with no real waiting.
  OrderEntryTest() : app_ptr(testing::make_app(dir)), app(*app_ptr), handle(std::make_shared<FakeHandle>()) {
    testing::connect_double(app, handle);
    // Keys come at a trader's pace: a second apart, so Enter is never a
    // repeat of the one before.
    app.view.hotkey_guard = HotkeyGuard(
        [now = std::chrono::steady_clock::time_point()]() mutable { return now += std::chrono::seconds(1); });
  }

  // Adds or replaces the quote of that symbol in the state only. An open form does not react until
  // its next key or drawing.
  void set_quote(PriceQuote q) { testing::connection(app).state.quotes[q.symbol] = q; }
  // One key per byte, so ASCII only; é is sent by its code point instead. Each key goes through
  // the form's handler, so its filters and the price filling apply as for real typing.
  void type(std::string_view text) {
    for (char c : text)
      order_entry_key(app.session, app.view, press(KeyCode::character(static_cast<unsigned char>(c))));
  }
  void key(KeyCode code, term::KeyModifiers modifiers = term::KeyModifier::NONE) {
    order_entry_key(app.session, app.view, press(code, modifiers));
  }
  // Opens an empty form (nothing selected, no active symbol) for `side`.
  OrderEntry& open_empty(Side side = Side::Buy) {
    // The form is blank only while nothing is selected and no symbol is active. Tests that set an
    // active symbol first get it filled in, together with the price of the side if there is a
    // quote.
    open_order_entry(app.session, app.view, side);
    return testing::popup<OrderEntry>(app);
  }

  testing::TempDir dir;
  std::unique_ptr<App> app_ptr;
  App& app;
  std::shared_ptr<FakeHandle> handle;
};

TEST_F(OrderEntryTest, OpensOnTheSelectedPositionWithThePriceOfItsSide) {
  // Row 1 is AAPL. Selecting the second row shows that the selection is used and not just the
  // first position.
  testing::connection(app).state.positions = {testing::position("MSFT", 1), testing::position("AAPL", 5)};
  app.view.positions_table.select(1);
  set_quote(quote("AAPL", 189.50, 189.55));
  // A buy opens at the ask and a sell at the bid, the prices the other side offers, written with
  // two decimals.
  for (auto [side, price] : {std::pair{Side::Buy, "189.55"}, std::pair{Side::Sell, "189.50"}}) {
    // Leaves an old message behind and closes the form, so that the second opening proves the form
    // starts afresh.
    testing::popup<OrderEntry>(app).message = "old";
    app.view.mode = Dashboard{};
    open_order_entry(app.session, app.view, side);
    EXPECT_TRUE(testing::showing<OrderEntry>(app));
    EXPECT_EQ(testing::popup<OrderEntry>(app).symbol, "AAPL");
    // With the symbol known, the focus starts on the quantity. An empty symbol starts it on field
    // 0.
    EXPECT_EQ(testing::popup<OrderEntry>(app).focus, 1);
    EXPECT_EQ(testing::popup<OrderEntry>(app).side, side);
    EXPECT_EQ(testing::popup<OrderEntry>(app).price, price);
    EXPECT_EQ(testing::popup<OrderEntry>(app).message, "");
  }
  EXPECT_EQ(handle->subscriptions, (std::vector<std::vector<std::string>>{{"AAPL"}, {"AAPL"}}));
}

TEST_F(OrderEntryTest, SymbolComesFromTheFocusedTableElseTheActiveSymbol) {
  // Inserted oldest first, while the table lists the newest first: row 0 is order "2". Reading the
  // row as an index into the stored orders would pick the wrong symbol.
  testing::connection(app).orders.insert_or_assign("1", testing::order("1", "OLD", "2024-05-01T10:00:00Z"));
  testing::connection(app).orders.insert_or_assign("2", testing::order("2", "NEW", "2024-05-01T11:00:00Z"));
  testing::connection(app).state.positions = {testing::position("POS", 1)};
  testing::connection(app).active_symbol = "ACT";
  struct Case {
    bool orders_focus;
    std::optional<size_t> selected;
    std::string symbol;
  };
  const std::vector<Case> cases = {
      {true, 0, "NEW"},  // newest first
      {true, 1, "OLD"},
      {true, 5, "ACT"},             // beyond the list
      {true, std::nullopt, "ACT"},  // nothing selected
      {false, 0, "POS"},
      {false, 3, "ACT"},
  };
  for (const Case& c : cases) {
    // Only the table with the focus counts. A row beyond its end or no row at all falls back to
    // the active symbol, and a stale selection must not fail.
    app.view.orders_focus = c.orders_focus;
    (c.orders_focus ? app.view.orders_table : app.view.positions_table).select(c.selected);
    open_order_entry(app.session, app.view, Side::Buy);
    EXPECT_EQ(testing::popup<OrderEntry>(app).symbol, c.symbol);
    // Both tables are cleared so that a selection from one case cannot decide the next.
    app.view.orders_table.select(std::nullopt);
    app.view.positions_table.select(std::nullopt);
  }

  testing::connection(app).active_symbol.reset();
  // The openings above have subscribed already. Starting from an empty list shows that a form
  // without a symbol subscribes to nothing.
  handle->subscriptions.clear();
  OrderEntry& form = open_empty();
  EXPECT_EQ(form.symbol, "");
  EXPECT_EQ(form.focus, 0);
  EXPECT_EQ(form.price, "");
  EXPECT_TRUE(handle->subscriptions.empty());
}

TEST_F(OrderEntryTest, DoesNotOpenWithoutABroker) {
  testing::connection(app).handle.reset();
  open_order_entry(app.session, app.view, Side::Sell);
  EXPECT_EQ(app.view.status, "Not connected — press c to connect");
  EXPECT_TRUE(testing::showing<Dashboard>(app));
}

TEST_F(OrderEntryTest, TypingRulesPerField) {
  OrderEntry& form = open_empty();
  type("aapl ");
  key(KeyCode::character(U'é'));
  EXPECT_EQ(form.symbol, "AAPL é");  // letters upper-cased, anything else as typed
  // Two steps back from "AAPL é": first the two-byte é as a whole, then the space.
  key(Key::Backspace);
  key(Key::Backspace);
  EXPECT_EQ(form.symbol, "AAPL");  // Backspace takes a whole character
  key(Key::Tab);
  // Digits and the point pass, while the letter, the space and the minus are dropped, so "1.5x -2"
  // leaves "1.52". A negative quantity cannot be typed.
  type("1.5x -2");
  EXPECT_EQ(form.quantity, "1.52");
  key(Key::Tab);
  type("a10.0");
  EXPECT_EQ(form.price, "10.0");
  key(Key::Tab);
  type("9.5s");
  key(Key::Tab);
  type("12");
  key(Key::Tab);
  type("50");
  key(Key::Tab);  // side
  // Neither a letter nor Backspace does anything on a choice. The comparison of the whole form
  // below would also catch a letter that slipped into a text field.
  type("b");
  key(Key::Backspace);
  EXPECT_EQ(form, (OrderEntry{"AAPL", "1.52", "10.0", "9.5", "12", "50", "", Side::Buy, OrderType::Limit,
                              TimeInForce::Day, 6, 1}));
  type(" ");
  EXPECT_EQ(form.side, Side::Sell);
  key(Key::Tab);
  key(Key::Left);
  EXPECT_EQ(form.order_type, OrderType::Market);
  key(Key::Tab);
  // Three flips, one by arrow and two by Space: Day to Gtc, back to Day, and to Gtc again.
  key(Key::Right);
  type(" ");
  type(" ");
  EXPECT_EQ(form.tif, TimeInForce::Gtc);
  for (KeyCode ignored : {KeyCode(Key::Up), KeyCode(Key::Down), KeyCode(Key::Home), KeyCode(Key::PageDown),
                          KeyCode(Key::BackTab), KeyCode(Key::Delete), KeyCode::function(5)}) {
    key(ignored);
  }
  EXPECT_EQ(form.focus, 8);
  EXPECT_EQ(form.tif, TimeInForce::Gtc);

  // While the risk sizes the entry the quantity is computed: its field takes
  // no typing.
  form.focus = 1;
  // The risk field still holds "50" from above, which is what locks the quantity. Neither the
  // digit nor Backspace may change the "1.52" kept underneath.
  type("7");
  key(Key::Backspace);
  EXPECT_EQ(form.quantity, "1.52");
}

TEST_F(OrderEntryTest, TabCyclesForwardAndWithShiftBackward) {
  OrderEntry& form = open_empty();
  type("ibm");
  key(Key::Tab);
  // Leaving the symbol field subscribes to its quote, with the symbol already in upper case. A
  // price can then arrive while the other fields are filled in.
  EXPECT_EQ(handle->subscriptions, (std::vector<std::vector<std::string>>{{"IBM"}}));
  std::vector<int> forward;
  // Notes the focus before each Tab, so the list starts at 1, where the first Tab led. The ninth
  // Tab leaves field 0 and ends on 1 again.
  for (int i = 0; i < 9; ++i, key(Key::Tab)) forward.push_back(form.focus);
  EXPECT_EQ(forward, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 0}));
  EXPECT_EQ(form.focus, 1);
  form.focus = 0;
  std::vector<int> backward;
  for (int i = 0; i < 9; ++i) {
    key(Key::Tab, term::KeyModifier::SHIFT);
    backward.push_back(form.focus);
  }
  EXPECT_EQ(backward, (std::vector<int>{8, 7, 6, 5, 4, 3, 2, 1, 0}));
  // The three are the first Tab after typing, the ninth Tab of the forward round and the first
  // Shift+Tab of the backward one.
  EXPECT_EQ(handle->subscriptions.size(), 3u);  // each Tab away from a filled symbol field subscribes
}

TEST_F(OrderEntryTest, AnEmptyPriceFollowsTheQuoteUntilTyped) {
  // A buy is priced from the ask, so a bid alone leaves the price empty instead of standing in for
  // it.
  set_quote(quote("AAPL", 10.00, std::nullopt));  // a bid only: no price for a buy yet
  testing::connection(app).active_symbol = "AAPL";
  OrderEntry& form = open_empty();
  EXPECT_EQ(form.price, "");
  form.focus = 6;
  type(" ");  // now a sell: the bid fills the empty price
  EXPECT_EQ(form.price, "10.00");

  form.focus = 2;
  // "10.00" has five characters. The fifth Backspace empties the field, and the same key press
  // fills it again from the bid.
  for (int i = 0; i < 5; ++i) key(Key::Backspace);
  EXPECT_EQ(form.price, "10.00");  // emptied, then filled again from the quote at once
  // The new bid must not touch a price that is there: the next Backspace only shortens "10.00".
  // Four more empty the field, and then the new 11.25 comes in.
  set_quote(quote("AAPL", 11.25, std::nullopt));
  key(Key::Backspace);
  EXPECT_EQ(form.price, "10.0");  // a price that is not empty stays as typed
  for (int i = 0; i < 4; ++i) key(Key::Backspace);
  EXPECT_EQ(form.price, "11.25");

  testing::connection(app).state.quotes.clear();
  for (int i = 0; i < 5; ++i) key(Key::Backspace);
  EXPECT_EQ(form.price, "");  // no quote: the field stays empty
  // There is a price to fill in again, so the field staying empty after Esc is due to the key and
  // not to a missing quote.
  set_quote(quote("AAPL", 12.0, 12.5, 12.25));
  key(Key::Esc);
  EXPECT_EQ(form.price, "");  // Esc and Enter do not fill
  EXPECT_TRUE(testing::showing<Dashboard>(app));
}

TEST_F(OrderEntryTest, SendChecksInOrder) {
  struct Case {
    std::string symbol;
    std::string quantity;
    std::string price;
    OrderType type;
    std::string message;
  };
  // The symbol is checked before the quantity and the quantity before the price; the case with all
  // three wrong reports the symbol. Texts such as "." and "1.2.3" can be typed, since the filter
  // looks at single characters, so they have to be refused here.
  const std::vector<Case> cases = {
      {"  ", "1", "1", OrderType::Limit, "Enter symbol"},
      {"A", "", "1", OrderType::Limit, "Enter valid quantity"},
      {"A", "0", "1", OrderType::Limit, "Enter valid quantity"},
      {"A", ".", "1", OrderType::Limit, "Enter valid quantity"},
      {"A", "1.2.3", "1", OrderType::Limit, "Enter valid quantity"},
      {"", "0", "0", OrderType::Limit, "Enter symbol"},
      {"A", "2", "0", OrderType::Limit, "Enter valid price"},
      {"A", "2", "", OrderType::Limit, "Enter valid price"},
      {"A", "2", "..", OrderType::Limit, "Enter valid price"},
  };
  for (const Case& c : cases) {
    OrderEntry& form = open_empty();
    form.symbol = c.symbol;
    form.quantity = c.quantity;
    form.price = c.price;
    form.order_type = c.type;
    key(Key::Enter);
    EXPECT_EQ(form.message, c.message) << c.symbol << "/" << c.quantity << "/" << c.price;
    EXPECT_TRUE(testing::showing<OrderEntry>(app));
  }
  EXPECT_TRUE(handle->placed.empty());

  open_empty().symbol = "A";
  // Taken away after opening, because the form does not open without a broker. The quantity is
  // still empty, yet the message is about the connection, so that check comes before the one on
  // the quantity.
  testing::connection(app).handle.reset();
  key(Key::Enter);
  EXPECT_EQ(testing::popup<OrderEntry>(app).message, "Not connected");
}

TEST_F(OrderEntryTest, SendsExactlyWhatTheFormSays) {
  OrderEntry& form = open_empty(Side::Sell);
  // The spaces stay in the field and are trimmed only in the order. The form still reads " AAPL "
  // after sending.
  type(" aapl ");
  key(Key::Tab);
  type("1.5");
  key(Key::Tab);
  type("10.25");
  form.tif = TimeInForce::Gtc;
  key(Key::Enter);
  ASSERT_EQ(handle->placed.size(), 1u);
  const testing::PlacedOrder& sent = handle->placed[0];
  EXPECT_EQ(sent.symbol, "AAPL");  // trimmed
  EXPECT_EQ(sent.side, "SELL");
  EXPECT_EQ(sent.quantity, 1.5);
  EXPECT_EQ(sent.order_type, "LIMIT");
  EXPECT_EQ(sent.price, 10.25);
  EXPECT_EQ(sent.tif, "GTC");
  // The form leaves both of these out of the order it places.
  EXPECT_FALSE(sent.has_position_effect);
  EXPECT_FALSE(sent.has_instrument_id);
  // The text after "Sent: " is the broker's answer, "OK" from this double.
  EXPECT_EQ(form.message, "Sent: OK");
  EXPECT_EQ(form.symbol, " AAPL ");  // the form stays as it was
  EXPECT_TRUE(testing::showing<OrderEntry>(app));

  key(Key::Enter);  // Enter again sends the same order again
  ASSERT_EQ(handle->placed.size(), 2u);
  EXPECT_EQ(handle->placed[1].price, 10.25);
  // A held Enter, where the terminal reports its repeats, sends nothing more.
  term::KeyEvent held = press(Key::Enter);
  held.kind = term::KeyKind::Repeat;
  order_entry_key(app.session, app.view, held);
  EXPECT_EQ(handle->placed.size(), 2u);

  form.order_type = OrderType::Market;
  // Not a number on purpose: a market order ignores the price field, so it must neither be refused
  // for it nor carry it.
  form.price = "x";
  handle->place_result = fail(Error::config("market closed"));
  key(Key::Enter);
  // The double records the order before it answers with the error, so a refused order counts here
  // too. The form stays open and shows the error.
  ASSERT_EQ(handle->placed.size(), 3u);
  EXPECT_EQ(handle->placed[2].order_type, "MARKET");
  EXPECT_EQ(handle->placed[2].price, std::nullopt);  // a market order never carries a price
  EXPECT_EQ(form.message, "Error: config error: market closed");
}

TEST_F(OrderEntryTest, SendsTheProtectionAndSizesByRisk) {
  OrderEntry& form = open_empty();
  form.symbol = "AAPL";
  form.quantity = "10";
  form.price = "100";
  form.stop = "98";
  form.target = "104";
  key(Key::Enter);
  // The entry of 100 less the stop of 98 risks 2 per share, and 250 / 2 = 125 shares. The 10 in
  // the quantity field no longer counts.
  form.risk = "250";  // now the risk sets the quantity, whatever the field held
  key(Key::Enter);
  // A sell enters at the bid of 50.0 with its stop above at 50.5, so each share risks 0.5 and 100
  // / 0.5 = 200 shares. Sizing from the ask of 50.1 would give 250.
  form.order_type = OrderType::Market;  // entry at the quote: a sell at the bid
  form.side = Side::Sell;
  form.stop = "50.5";
  form.target = "";
  form.risk = "100";
  set_quote(quote("AAPL", 50.0, 50.1));
  key(Key::Enter);
  ASSERT_EQ(handle->placed.size(), 3u);
  EXPECT_EQ(handle->placed[0].quantity, 10);
  EXPECT_EQ(handle->placed[0].protection, (Protection{98.0, 104.0}));
  EXPECT_EQ(handle->placed[1].quantity, 125);
  EXPECT_EQ(handle->placed[1].protection, (Protection{98.0, 104.0}));
  EXPECT_EQ(handle->placed[2].quantity, 200);
  // The bid serves to size the order and place the stop but is not sent: the order remains a plain
  // market order.
  EXPECT_EQ(handle->placed[2].price, std::nullopt);
  EXPECT_EQ(handle->placed[2].protection, (Protection{50.5, std::nullopt}));

  // A refused plan sends nothing and says why in the form.
  struct Case {
    OrderType type;
    std::string stop;
    std::string risk;
    std::string message;
  };
  // The second case has neither stop nor quote and reports the stop, so that check comes first.
  // The last has a stop but no quote, and without an entry price nobody can tell which side of it
  // the stop is on.
  const std::vector<Case> cases = {
      {OrderType::Limit, "", "100", "Risk needs a stop"},
      {OrderType::Market, "", "100", "Risk needs a stop"},  // whether or not a quote prices the entry
      {OrderType::Limit, ".", "", "Enter valid stop"},
      {OrderType::Limit, "101", "", "Stop 101.00 must be below the entry 100.00 for a buy"},
      {OrderType::Market, "49", "", "No quote for AAPL to place the stop against"},
  };
  // Without this the quote set above would price the market cases, and the last one would not be
  // refused for a missing quote.
  testing::connection(app).state.quotes.clear();
  for (const Case& c : cases) {
    OrderEntry& refused = open_empty();
    refused.symbol = "AAPL";
    refused.quantity = "1";
    refused.price = "100";
    refused.order_type = c.type;
    refused.stop = c.stop;
    refused.risk = c.risk;
    key(Key::Enter);
    EXPECT_EQ(refused.message, c.message);
  }
  EXPECT_EQ(handle->placed.size(), 3u);
}

// ---------------------------------------------------------------------------
// Drawing: the seven rows inside the pop-up.

using ui::Look;

class OrderEntryDrawing : public OrderEntryTest {
 protected:
  // Draws the form from its fields and the session's quotes as they are now, so a test has to draw
  // again after changing either.
  ui::Buffer draw() {
    ui::Buffer buffer(ui::Rect{0, 0, 84, 7});
    render_order_entry(buffer, buffer.area(), app.session, testing::popup<OrderEntry>(app));
    return buffer;
  }
};

TEST_F(OrderEntryDrawing, EmptyFormShowsHintsAndTheCursorOnTheSymbol) {
  open_empty();
  ui::Buffer buffer = draw();
  EXPECT_EQ(ui::row_trimmed(buffer, 0), "  type a symbol, then Tab to Qty");
  EXPECT_EQ(ui::look_of(buffer, 0, "type"), (Look{Color::Gray, Color::Reset, false}));
  EXPECT_EQ(ui::row_trimmed(buffer, 1), "");
  // The focused field is not padded: the empty symbol takes just the one column of its cursor
  // instead of 12, and the fields after it move left.
  EXPECT_EQ(ui::row_trimmed(buffer, 2), "  Symbol ▌   Qty            Price");
  EXPECT_EQ(ui::look_of(buffer, 2, "▌"), (Look{Color::Black, Color::White, true}));
  EXPECT_EQ(ui::row_trimmed(buffer, 3), "  Stop                  Target            Risk");
  EXPECT_EQ(ui::row_trimmed(buffer, 4),
            "  Side  BUY | SELL     Type  LIMIT | MARKET     TIF  DAY | GTC      SEND");
  EXPECT_EQ(ui::row_trimmed(buffer, 5), "  Tab:next field   ←→ Space:toggle   Enter:send   Esc:back");
  EXPECT_EQ(ui::look_of(buffer, 5, "Tab"), (Look{Color::Gray, Color::Reset, false}));
  EXPECT_EQ(ui::row_trimmed(buffer, 6), "");
}

TEST_F(OrderEntryDrawing, QuoteRowFieldsAndChoices) {
  set_quote(quote("AAPL", 189.5, 189.55, 189.52));
  testing::connection(app).active_symbol = "AAPL";
  OrderEntry& form = open_empty(Side::Sell);
  form.quantity = "10";
  form.order_type = OrderType::Market;
  form.focus = 7;
  form.message = "Sent: 123";
  ui::Buffer buffer = draw();
  // The quote row names the symbol and shows the prices that are known. Its colours are fixed by
  // kind, bid green and ask red, whatever the side of the order.
  EXPECT_EQ(ui::row_trimmed(buffer, 0), "  AAPL  Bid 189.50  Ask 189.55  Last 189.52");
  EXPECT_EQ(ui::look_of(buffer, 0, "AAPL"), (Look{Color::Cyan, Color::Reset, true}));
  EXPECT_EQ(ui::look_of(buffer, 0, "Bid"), (Look{Color::Gray, Color::Reset, false}));
  EXPECT_EQ(ui::look_of(buffer, 0, "189.50"), (Look{Color::Green, Color::Reset, true}));
  EXPECT_EQ(ui::look_of(buffer, 0, "189.55"), (Look{Color::Red, Color::Reset, true}));
  EXPECT_EQ(ui::look_of(buffer, 0, "189.52"), (Look{Color::White, Color::Reset, false}));
  // Unfocused fields are padded: symbol 12, quantity 8, price 10 columns.
  EXPECT_EQ(ui::row_trimmed(buffer, 2), "  Symbol AAPL           Qty 10         Price 189.50");
  EXPECT_EQ(ui::look_of(buffer, 2, "AAPL"), (Look{Color::White, Color::Reset, false}));
  EXPECT_EQ(ui::look_of(buffer, 4, "SELL"), (Look{Color::Black, Color::Red, true}));
  // The option not chosen is gray while the focus is on another pair. LIMIT below is white because
  // the focus is on its own pair.
  EXPECT_EQ(ui::look_of(buffer, 4, "BUY"), (Look{Color::Gray, Color::Reset, false}));
  EXPECT_EQ(ui::look_of(buffer, 4, "MARKET"), (Look{Color::Black, Color::Yellow, true}));
  EXPECT_EQ(ui::look_of(buffer, 4, "LIMIT"),
            (Look{Color::White, Color::Reset, false}));  // its pair has the focus
  EXPECT_EQ(ui::look_of(buffer, 4, "DAY"), (Look{Color::Black, Color::Blue, true}));
  EXPECT_EQ(ui::look_of(buffer, 4, "GTC"), (Look{Color::Gray, Color::Reset, false}));
  EXPECT_EQ(ui::look_of(buffer, 4, "SEND"), (Look{Color::Black, Color::Cyan, true}));
  EXPECT_EQ(ui::look_of(buffer, 4, "|"), (Look{Color::Gray, Color::Reset, false}));
  // The answer to the last order takes the row of the key hints.
  EXPECT_EQ(ui::row_trimmed(buffer, 5), "  Sent: 123");
  EXPECT_EQ(ui::look_of(buffer, 5, "Sent"), (Look{Color::White, Color::Reset, true}));

  form.focus = 2;
  form.price = "1.5  ";
  // Now only the ask is known. The bid and the last price are left out with their labels, not
  // drawn as zero or as gaps.
  set_quote(quote("AAPL", std::nullopt, 3.0));
  buffer = draw();
  EXPECT_EQ(ui::row_trimmed(buffer, 0), "  AAPL  Ask 3.00");
  EXPECT_NE(ui::row_text(buffer, 2).find("Price 1.5▌"), std::string::npos);  // focused: trailing spaces dropped
  testing::connection(app).state.quotes.clear();
  // The symbol stays in the row when its quote is gone, which differs from the typing hint shown
  // when there is no symbol.
  EXPECT_EQ(ui::row_trimmed(draw(), 0), "  AAPL    no quote yet");
}

TEST_F(OrderEntryDrawing, ARiskShowsTheQuantityItComesTo) {
  OrderEntry& form = open_empty();
  form.symbol = "AAPL";
  // Typed before the risk was set. It must not be shown while the risk decides: 250 / (100 - 98)
  // gives 125.
  form.quantity = "7";
  form.price = "100";
  form.stop = "98";
  form.risk = "250";
  form.focus = 8;
  ui::Buffer buffer = draw();
  EXPECT_EQ(ui::row_trimmed(buffer, 2), "  Symbol AAPL           Qty 125        Price 100");
  // Dark gray sets the computed quantity apart from one typed by the trader, which is white.
  EXPECT_EQ(ui::look_of(buffer, 2, "125"), (Look{Color::DarkGray, Color::Reset, false}));
  EXPECT_EQ(ui::row_trimmed(buffer, 3), "  Stop   98             Target            Risk 250");
  EXPECT_EQ(ui::row_trimmed(buffer, 1), "  Qty = 125 sh, risk 250.00 at 2.00/sh");
  // A buy cannot have its stop above the entry of 100. The quantity then shows as empty instead of
  // falling back to the 7, and the row with the reckoning is blank, so no number appears that
  // would not be sent.
  form.stop = "101";  // a refused plan comes to nothing
  buffer = draw();
  EXPECT_EQ(ui::row_trimmed(buffer, 2), "  Symbol AAPL           Qty            Price 100");
  EXPECT_EQ(ui::row_trimmed(buffer, 1), "");
}

}  // namespace
}  // namespace talvex
