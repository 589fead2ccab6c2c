// Redrawing only the regions an input changed must give the same screen as
// drawing everything: one sequence of broker events and keys goes through
// the loop's steps, and after every pass the damage-driven buffer (which
// keeps what earlier passes drew) is compared cell by cell with a whole
// redraw.

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/tests/broker_double.h"
#include "dashboard/keys.h"
#include "dashboard/render.h"
#include "ui/tests/buffer_text.h"

namespace talvex {
namespace {

using term::KeyCode;

class DamageTest : public ::testing::Test {
 protected:
  DamageTest() : app_ptr(testing::make_app(dir)), app(*app_ptr), kept(area) {}

  // Connects to a session with accounts A and B, two positions and one order.
  void connect() {
    app.session.connector = [this](const Config&) -> ConnectResult {
      BrokerSession result;
      result.state.apply(
          AccountsUpdated{{testing::account("A"), testing::account("B")}, testing::account("A")});
      result.state.apply(
          PositionsUpdated{"A", {testing::position("AAPL", 10), testing::position("MSFT", -5)}});
      result.state.apply(OrdersUpdated{"A", {testing::order("1", "AAPL", "2024-05-01T10:00:00Z")}});
      result.handle = std::make_shared<testing::FakeHandle>();
      result.streamer = std::make_unique<testing::FakeStreamer>(sender);
      return result;
    };
    press(KeyCode::character('c'));
    ASSERT_TRUE(testing::pass_until(app, [&] { return !app.session.connecting; }));
    render(kept, area, app.session, app.view);  // the connected screen, drawn whole
  }

  void send(BrokerEvent event) { ASSERT_TRUE((*sender)->send(std::move(event))); }

  // A key, as the loop hands it over; the next pass redraws everything.
  void press(KeyCode key) {
    dispatch_key(app, term::KeyEvent{key, term::KeyModifier::NONE});
    pending = Damage::all();
  }

  // One loop pass: the regions the events changed are drawn over the kept
  // buffer; a whole redraw (with its own copy of the view, whose scroll
  // offsets drawing moves) must show the same cells.
  void pass_and_compare(std::string_view step) {
    SCOPED_TRACE(step);
    pending |= update_from_broker(app);
    render(kept, area, app.session, app.view, pending);
    pending = {};
    ui::Buffer whole(area);
    View view = app.view;
    render(whole, area, app.session, view);
    const auto differences = kept.diff(whole);
    EXPECT_TRUE(differences.empty()) << differences.size() << " cells differ; whole redraw:\n"
                                     << whole.text() << "\nredrawn regions:\n"
                                     << kept.text();
  }

  testing::TempDir dir;
  std::unique_ptr<App> app_ptr;
  App& app;
  std::shared_ptr<std::optional<Sender<BrokerEvent>>> sender =
      std::make_shared<std::optional<Sender<BrokerEvent>>>();
  const ui::Rect area{0, 0, 120, 30};
  ui::Buffer kept;
  Damage pending;
};

TEST_F(DamageTest, RegionRedrawsShowWhatAWholeRedrawShows) {
  connect();
  const auto quote = [](std::string symbol, double bid, double ask) {
    return QuoteUpdated{PriceQuote{std::move(symbol), bid, ask, std::nullopt, std::nullopt}};
  };
  AccountMetrics metrics;
  metrics.equity = 100000;
  metrics.openPl = -12.5;

  press(KeyCode::character('j'));
  pass_and_compare("j selects the first position");
  ASSERT_EQ(testing::connection(app).active_symbol, "MSFT");
  send(quote("MSFT", 189.5, 190.25));
  pass_and_compare("a quote of the active symbol");
  EXPECT_TRUE(ui::find_in_row(kept, 5, "Bid 189.50"));
  send(quote("MSFT", 1189.5, 1190.25));
  send(quote("AAPL", 410, 411));
  pass_and_compare("a longer price, and a quote of another symbol");
  send(quote("MSFT", 9.5, 10));
  pass_and_compare("a shorter price");
  send(MetricsUpdated{"A", metrics});
  send(Heartbeat{});
  pass_and_compare("account figures and a heartbeat");
  send(
      OrdersUpdated{"A",
                    {testing::order("1", "MSFT", "2024-05-01T10:00:00Z"),
                     testing::filled_order("2", "AAPL", "SELL", "OPENING", 411, 5, "2024-05-01T10:01:00Z")}});
  pass_and_compare("a new order");
  send(PositionsUpdated{"A", {testing::position("AAPL", 10)}});
  pass_and_compare("the selected position goes: the selection and the active symbol move");
  EXPECT_EQ(testing::connection(app).active_symbol, "AAPL");
  send(quote("AAPL", 412, 413));
  pass_and_compare("a quote of the new active symbol");
  press(KeyCode::character('b'));
  pass_and_compare("the order form opens");
  ASSERT_TRUE(testing::showing<OrderEntry>(app));
  send(quote("AAPL", 414, 415));
  send(MetricsUpdated{"A", metrics});
  pass_and_compare("a quote and figures under the order form");
  press(KeyCode(term::Key::Esc));
  pass_and_compare("the order form closes");
  send(PositionsUpdated{"A", {testing::position("MSFT", -5), testing::position("AAPL", 10)}});
  send(OrdersUpdated{"A", {}});
  pass_and_compare("positions and orders together");
  send(AccountsUpdated{{testing::account("A"), testing::account("B")}, testing::account("B")});
  pass_and_compare("the broker changes the account");
  sender->reset();
  pass_and_compare("the stream ends");
}

// A quote of a watchlist symbol redraws that symbol's row alone (with the
// quote line when it is the active symbol), and the screen stays what a
// whole redraw shows.
TEST_F(DamageTest, AWatchlistQuoteRedrawsItsRow) {
  app.session.config.watchlist.symbols = {"AAPL", "TSLA", "MSFT"};
  connect();
  const auto quote = [](std::string symbol, double bid, double ask, double last) {
    return QuoteUpdated{PriceQuote{std::move(symbol), bid, ask, last, std::nullopt}};
  };

  send(quote("TSLA", 250.5, 250.75, 250.6));
  const Damage damage = update_from_broker(app);
  EXPECT_EQ(damage, Damage::watchlist_row(1));
  // Rows: header, account box, quote line, then the panel's frame and header.
  const ui::Rect drawn = render(kept, area, app.session, app.view, damage);
  EXPECT_EQ(drawn, (ui::Rect{0, 9, area.width, 1}));
  EXPECT_TRUE(ui::find_in_row(kept, 9, "250.75"));
  pass_and_compare("the quoted row alone");

  press(KeyCode::character('j'));
  pass_and_compare("j makes a listed symbol active");
  ASSERT_EQ(testing::connection(app).active_symbol, "MSFT");
  send(quote("MSFT", 410, 410.5, 410.25));
  pending = update_from_broker(app);
  EXPECT_EQ(pending, (Damage{Region::Quote} |= Damage::watchlist_row(2)));
  pass_and_compare("the active symbol's row and the quote line");
  send(quote("AAPL", 190, 190.1, 190.05));
  send(quote("TSLA", 251, 251.2, 251.1));
  send(quote("IBM", 180, 180.2, 180.1));
  pass_and_compare("two rows and a symbol off the list");
}

}  // namespace
}  // namespace talvex
