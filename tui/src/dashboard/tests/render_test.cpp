/*
 * Draws the dashboard into an in-memory buffer and checks its text, positions and colours, then
 * checks the profit, layout and formatting helpers on their own. A screen test fills the session
 * and view through the test helpers, builds a Screen, which draws once in its constructor, and
 * reads rows and cell looks back from it. A Screen is a snapshot, so a later change to the app
 * shows up only in a new one. The expected row numbers follow from the terminal size: at 40 rows
 * without a watchlist the header is row 0, the figures rows 1 to 4, the quote line row 5, the
 * tables rows 6 to 38 and the footer row 39. A change to that layout therefore shifts the numbers
 * in many tests at once.
 */
#include "dashboard/render.h"
#include "dashboard/selection.h"

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/tests/broker_double.h"
#include "ui/tests/buffer_text.h"

namespace talvex {
namespace {

using testing::FakeHandle;
using testing::filled_order;
using ui::Color;

// The style of one cell, compared as a whole so that a single check covers both colours and the
// weight. The stream operator lets a failed check print the values, with the colours as their enum
// numbers.
struct Look {
  Color fg;
  Color bg;
  bool bold;
  friend bool operator==(const Look&, const Look&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Look& look) {
    return out << "fg=" << static_cast<int>(look.fg) << " bg=" << static_cast<int>(look.bg)
               << " bold=" << look.bold;
  }
};

// The defaults are part of the check: look(Color::Gray) also demands a Reset background and no
// bold.
constexpr Look look(Color fg, Color bg = Color::Reset, bool bold = false) {
  return {fg, bg, bold};
}
constexpr Look bold(Color fg, Color bg = Color::Reset) {
  return {fg, bg, true};
}

class Screen {
 public:
  Screen(App& app, uint16_t width, uint16_t height) : buffer_(ui::Rect{0, 0, width, height}) {
    render(buffer_, buffer_.area(), app.session, app.view);
  }

  // Row y without trailing blanks.
  std::string row(uint16_t y) const {
    // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the result is an
    // empty string.
    std::string text = ui::row_text(buffer_, y);
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }

  // The column where `needle` starts in row y (fails the test when absent).
  uint16_t column(uint16_t y, std::string_view needle) const {
    // The search runs over UTF-8 text, so `at` is a byte offset and not yet a column.
    const std::string text = ui::row_text(buffer_, y);
    const size_t at = text.find(needle);
    EXPECT_NE(at, std::string::npos) << "'" << needle << "' not in row " << y << ": " << text;
    // EXPECT_NE records the failure but lets the test run on, so a usable column is still needed
    // here.
    if (at == std::string::npos) return 0;
    size_t bytes = 0;
    // Turns the byte offset into a column by adding up the symbol sizes of the cells before it. In
    // "│Symbol" the frame glyph takes 3 bytes, so "Symbol" is at byte 3: cell 0 brings the sum to
    // 3 and the loop returns column 1.
    for (uint16_t x = 0; x < buffer_.area().width; ++x) {
      if (bytes >= at) return x;
      bytes += buffer_.cell(x, y).symbol.size();
    }
    return buffer_.area().width;
  }

  // The look of the cell where `needle` starts in row y.
  Look look_of(uint16_t y, std::string_view needle) const {
    // Reads one cell, the first of the first match. When a text occurs twice in a row, the needle
    // has to be long enough to pick out the right one.
    const auto& cell = buffer_.cell(column(y, needle), y);
    return {cell.fg, cell.bg, cell.bold()};
  }

  const ui::Buffer& buffer() const { return buffer_; }

 private:
  ui::Buffer buffer_;
};

class RenderTest : public ::testing::Test {
 protected:
  // Relies on the declaration order of the members: dir must exist before make_app uses it, and
  // app refers to what app_ptr already holds. Destruction runs backwards, so the app is gone
  // before its directory.
  RenderTest() : app_ptr(testing::make_app(dir)), app(*app_ptr) {}

  testing::TempDir dir;
  std::unique_ptr<App> app_ptr;
  App& app;
};

// The trailing blank belongs to the footer text. Checks for it go through ui::row_text, since
// Screen::row would cut the blank off and ends_with would fail.
const std::string kVersion = fmt::format("v{} ", TALVEX_VERSION_TEXT);

// ---------------------------------------------------------------------------
// Whole screens.

TEST_F(RenderTest, DisconnectedDashboardRowByRow) {
  Screen screen(app, 120, 40);
  EXPECT_EQ(screen.row(0), " dxTrade   press c to connect   DISCONNECTED");
  EXPECT_EQ(screen.look_of(0, "dxTrade"), bold(Color::Black, Color::Cyan));
  EXPECT_EQ(screen.look_of(0, "press"), look(Color::White));
  EXPECT_EQ(screen.look_of(0, "DISCONNECTED"), bold(Color::White, Color::Red));

  // Two corners and 118 dashes fill the 120 columns. The line is built by appending strings
  // because the dash is a multi-byte character, which std::string's count constructor cannot
  // repeat.
  std::string top_border = "┌";
  for (int i = 0; i < 118; ++i) top_border += "─";
  EXPECT_EQ(screen.row(1), top_border + "┐");
  EXPECT_EQ(screen.look_of(1, "┌"), look(Color::Gray));
  EXPECT_TRUE(screen.row(2).starts_with("│  Equity --     BP --     Open P&L --"));
  EXPECT_EQ(screen.look_of(2, "Equity"), look(Color::Gray));
  // The first "--" in this row belongs to Equity.
  EXPECT_EQ(screen.look_of(2, "--"), bold(Color::White));
  // A plain search for "--" would stop at Equity, so this one starts at "&L --" and steps 3
  // columns over "&", "L" and the blank to reach the first dash of Open P&L. That dash is dark
  // grey, unlike the bold white one of a missing Equity.
  EXPECT_EQ(screen.buffer().cell(screen.column(2, "&L --") + 3, 2).fg,
            Color::DarkGray);  // fmt_colored of none
  EXPECT_TRUE(screen.row(3).starts_with("│  Day RPL --     Margin --"));
  EXPECT_TRUE(screen.row(4).starts_with("└─"));

  EXPECT_EQ(screen.row(5), "  navigate to a position or order — that symbol becomes active for hotkeys");
  EXPECT_EQ(screen.look_of(5, "navigate"), look(Color::DarkGray));

  // Tables: 33 rows split 40 % / 60 %.
  EXPECT_TRUE(screen.row(6).starts_with("┌ Positions (0) — Tab:switch ─"));
  // A cyan frame marks the table that has the focus, which is the positions table until
  // orders_focus or watchlist_focus is set. The orders frame below is grey for the same reason.
  EXPECT_EQ(screen.look_of(6, "┌"), look(Color::Cyan));
  EXPECT_TRUE(screen.row(7).starts_with("│Symbol"));
  EXPECT_EQ(screen.look_of(7, "Symbol"), bold(Color::Yellow));
  for (const char* name : {"Qty", "Cost", "Cost Basis"})
    EXPECT_NE(screen.row(7).find(name), std::string::npos);
  // 40 % of 33 rows is 13.2, so the positions get 13 rows, 6 to 18. The other 20, rows 19 to 38,
  // go to the orders.
  EXPECT_TRUE(screen.row(18).starts_with("└─"));
  EXPECT_TRUE(screen.row(19).starts_with("┌ Orders (0) ─"));
  EXPECT_EQ(screen.look_of(19, "┌"), look(Color::Gray));
  for (const char* name : {"Symbol", "Side", "Type", "Qty", "Limit", "Fill", "P&L", "Status", "Time"}) {
    EXPECT_NE(screen.row(20).find(name), std::string::npos) << name;
  }
  EXPECT_TRUE(screen.row(38).starts_with("└─"));

  const std::string footer = screen.row(39);
  EXPECT_TRUE(footer.starts_with(" c:connect  Esc:config  q:quit ")) << footer;
  EXPECT_TRUE(ui::row_text(screen.buffer(), 39).ends_with(kVersion)) << footer;
  EXPECT_EQ(screen.look_of(39, "c:connect"), look(Color::Gray));
  EXPECT_EQ(screen.look_of(39, kVersion), look(Color::DarkGray));
}

TEST_F(RenderTest, ConnectedHeaderFiguresAndFooter) {
  testing::connect_double(app, std::make_shared<FakeHandle>(BrokerType::Ibkr));
  Account first = testing::account("A");
  first.account_code = "DU123";
  // The session state is filled through the same update types for accounts and metrics, with A as
  // the current account. Metrics are addressed by account, so the figures applied below must name
  // "A" to appear in the header.
  testing::connection(app).state.apply(AccountsUpdated{{first, testing::account("B", std::nullopt)}, first});
  AccountMetrics metrics;
  metrics.equity = 100000.5;
  metrics.stockBuyingPower = 200000;
  metrics.openPl = -12.5;
  // Zero is a real figure: it must come out as 0.00 in green. The margin is left unset and must
  // come out as "--".
  metrics.dayClosedPl = 0;
  testing::connection(app).state.apply(MetricsUpdated{"A", metrics});
  app.view.status = "Connected to ibkr";

  Screen screen(app, 120, 40);
  EXPECT_EQ(screen.row(0), " ibkr   DU123  PAPER  (2 accounts — a:switch)   CONNECTED");
  EXPECT_EQ(screen.look_of(0, "CONNECTED"), bold(Color::Black, Color::Green));
  EXPECT_TRUE(screen.row(2).starts_with("│  Equity 100000.50     BP 200000.00     Open P&L -12.50"));
  EXPECT_EQ(screen.look_of(2, "100000.50"), bold(Color::White));
  EXPECT_EQ(screen.look_of(2, "-12.50"), bold(Color::Red));
  EXPECT_TRUE(screen.row(3).starts_with("│  Day RPL 0.00     Margin --"));
  EXPECT_EQ(screen.look_of(3, "0.00"), bold(Color::Green));
  // Margin is drawn bold white even when missing, while a missing Open P&L goes dark grey, because
  // only the profit figures take their colour from the value.
  EXPECT_EQ(screen.look_of(3, "--"), bold(Color::White));
  EXPECT_EQ(screen.look_of(39, "Connected"), look(Color::White, Color::DarkGray));
  EXPECT_EQ(screen.look_of(39, "↑↓"), look(Color::Gray));
  Screen wide(app, 160, 40);  // room for the whole help text before the version
  EXPECT_TRUE(wide.row(39).starts_with(
      " Connected to ibkr   ↑↓/jk:select  Tab:focus  b:buy  s:sell  x:close/cancel  a:accounts  r:refresh  "
      "Esc:config  q:quit   "));
  EXPECT_TRUE(ui::row_text(wide.buffer(), 39).ends_with(kVersion));

  // An account made with nullopt as its second argument reads LIVE, just as one made with false
  // does in the picker test. Having no account_code set here, it appears as B.
  testing::connection(app).state.current_account = testing::account("B", std::nullopt);
  // With one account left there is nothing to switch to, so the account count and its key hint
  // leave the header.
  testing::connection(app).state.accounts.pop_back();
  EXPECT_EQ(Screen(app, 120, 40).row(0), " ibkr   B  LIVE   CONNECTED");

  testing::connection(app).stream_lost = true;
  Screen lost(app, 120, 40);
  EXPECT_EQ(lost.row(0), " ibkr   B  LIVE   STREAM LOST");
  EXPECT_EQ(lost.look_of(0, "STREAM LOST"), bold(Color::White, Color::Red));

  // Each badge is tested with the previous flag cleared, so these checks say nothing about which
  // badge wins when both flags are set.
  testing::connection(app).stream_lost = false;
  testing::connection(app).broker_offline = true;
  Screen offline(app, 120, 40);
  EXPECT_EQ(offline.row(0), " ibkr   B  LIVE   OFFLINE");
  EXPECT_EQ(offline.look_of(0, "OFFLINE"), bold(Color::White, Color::Red));

  testing::connection(app).broker_offline = false;
  // The reconnecting badge is checked with the handle gone, as the session has no live connection
  // in that state. Only the end of the row is compared, which leaves the text before the badge
  // open.
  testing::connection(app).handle.reset();
  app.session.reconnecting = Reconnecting{};
  Screen reconnecting(app, 120, 40);
  EXPECT_TRUE(reconnecting.row(0).ends_with("   RECONNECTING")) << reconnecting.row(0);
  EXPECT_EQ(reconnecting.look_of(0, "RECONNECTING"), bold(Color::Black, Color::Yellow));
}

TEST_F(RenderTest, ConnectingShowsTheBadgeAndShortHelp) {
  app.session.connecting = true;
  // Nothing is connected yet, so the broker label follows the configured type. It reads IBKR here,
  // while a connected session shows ibkr.
  app.session.config.broker.broker_type = BrokerType::Ibkr;
  Screen screen(app, 120, 40);
  EXPECT_EQ(screen.row(0), " IBKR   press c to connect   CONNECTING…");
  EXPECT_EQ(screen.look_of(0, "CONNECTING"), bold(Color::Black, Color::Yellow));
  EXPECT_TRUE(screen.row(39).starts_with(" connecting…  q:quit "));
}

TEST_F(RenderTest, QuoteLineWithHotkeyLabels) {
  // No hotkeys are set in this test up to here, so the labels come from the bindings the app
  // starts with. The quote and the active symbol need no connected broker to be drawn.
  testing::connection(app).active_symbol = "AAPL";
  testing::connection(app).state.quotes["AAPL"] = PriceQuote{"AAPL", 10.0, 10.02, 10.01, std::nullopt};
  Screen screen(app, 160, 40);
  EXPECT_EQ(screen.row(5),
            "  AAPL  Bid 10.00  Ask 10.02  Last 10.01  │  S-!:buy×1  S-@:buy×2  M-1:sell×1  M-2:sell×2  "
            "S-C:½close  "
            "S-X:close");
  EXPECT_EQ(screen.look_of(5, "AAPL"), bold(Color::White));
  EXPECT_EQ(screen.look_of(5, "Bid"), look(Color::DarkGray));
  // The bid is bold green and the ask bold red here; the watchlist uses the same colours without
  // bold.
  EXPECT_EQ(screen.look_of(5, "10.00"), bold(Color::Green));
  EXPECT_EQ(screen.look_of(5, "10.02"), bold(Color::Red));
  EXPECT_EQ(screen.look_of(5, "10.01"), look(Color::White));
  EXPECT_EQ(screen.look_of(5, "│"), look(Color::DarkGray));
  EXPECT_EQ(screen.look_of(5, "S-!"), look(Color::Cyan));

  // A delayed line says so after the prices.
  testing::connection(app).state.quotes["AAPL"].delayed = true;
  Screen delayed(app, 160, 40);
  EXPECT_TRUE(delayed.row(5).starts_with("  AAPL  Bid 10.00  Ask 10.02  Last 10.01  DELAYED  │  S-!:buy×1"))
      << delayed.row(5);
  EXPECT_EQ(delayed.look_of(5, "DELAYED"), bold(Color::Yellow));

  // Missing prices drop out together with their labels instead of showing "--". Assigning a whole
  // new quote also clears the delayed flag set above, so DELAYED is gone from the next row.
  testing::connection(app).state.quotes["AAPL"] = PriceQuote{"AAPL", std::nullopt, std::nullopt, 10.01, std::nullopt};
  // A quantity of 1e30 does not fit a 64-bit integer and is shown as the largest one,
  // 9223372036854775807. The flatten binding has no quantity and gets no "×" part.
  app.session.set_hotkeys(
      {{"Ctrl+Alt+k", "flatten", std::nullopt, std::nullopt}, {"Alt+9", "limit_sell", 1e30, std::nullopt}});
  EXPECT_EQ(Screen(app, 160, 40).row(5),
            "  AAPL  Last 10.01  │  C-M-k:flatten  M-9:sell×9223372036854775807");

  // A protected binding shows its offsets, and its risk in place of the
  // quantity it sizes.
  HotkeyBinding risked{"Shift+!", "limit_buy", 3.0, std::nullopt, 0.2, 0.4, 250.0};
  // With one offset missing, a dash holds its place, so ⟂0.05/- is a stop alone and ⟂-/1.125 a
  // target alone.
  HotkeyBinding stop_only{"Alt+2", "limit_sell", 2.0, std::nullopt, 0.05};
  // Offsets get at least two decimals but keep a third when they have one: 0.2 becomes 0.20 and
  // 1.125 stays. A limit_sell without a quantity is labelled ×1.
  HotkeyBinding target_only{"Alt+3", "limit_sell", std::nullopt, std::nullopt, std::nullopt, 1.125};
  app.session.set_hotkeys({risked, stop_only, target_only});
  EXPECT_EQ(Screen(app, 160, 40).row(5),
            "  AAPL  Last 10.01  │  S-!:buy×R250 ⟂0.20/0.40  M-2:sell×2 ⟂0.05/-  M-3:sell×1 ⟂-/1.125");

  // MSFT has no entry in the quotes map. With no hotkeys either, the separator disappears too.
  testing::connection(app).active_symbol = "MSFT";
  app.session.set_hotkeys({});
  EXPECT_EQ(Screen(app, 160, 40).row(5), "  MSFT  no quote");
}

TEST_F(RenderTest, PositionsTableCellsAndFocus) {
  testing::connection(app).active_symbol = "AAPL";
  Position keyed;
  // Without a symbol the row falls back to the position code, PC-1. The empty Position at the end
  // of the list has neither and shows "?" with a quantity of 0.0.
  keyed.positionKey = PositionKey{std::nullopt, "PC-1"};
  // The double nearest to 12.345 lies slightly above it, so two decimals give 12.35.
  keyed.cost = 12.345;
  Position flat = testing::position("MSFT", 0);
  testing::connection(app).state.positions = {testing::position("AAPL", 10), testing::position("TSLA", -2.25), keyed, flat,
                                 Position{}};
  // The frame takes row 6 and the column names row 7, so position i is drawn on row 8 + i and
  // index 1 is TSLA on row 9.
  app.view.positions_table.selected = 1;

  Screen screen(app, 120, 40);
  EXPECT_TRUE(screen.row(6).starts_with("┌ Positions (5) — Tab:switch ─"));
  EXPECT_EQ(screen.look_of(8, "AAPL"), bold(Color::Cyan));
  EXPECT_EQ(screen.look_of(8, "10.0"), bold(Color::Green));
  EXPECT_NE(screen.row(8).find("x:close"), std::string::npos);
  EXPECT_EQ(screen.look_of(8, "x:close"), look(Color::Gray));
  EXPECT_NE(screen.row(9).find("-2.2"), std::string::npos);               // one decimal
  // The selection colours replace the row's own: the quantity -2.2 is white on blue here, where an
  // unselected long quantity such as AAPL's is green.
  EXPECT_EQ(screen.look_of(9, "TSLA"), bold(Color::White, Color::Blue));  // the selected row
  EXPECT_EQ(screen.look_of(9, "-2.2"), bold(Color::White, Color::Blue));
  EXPECT_NE(screen.row(10).find("PC-1"), std::string::npos);
  EXPECT_NE(screen.row(10).find("12.35"), std::string::npos);
  EXPECT_EQ(screen.look_of(10, "PC-1"), bold(Color::White));
  EXPECT_EQ(screen.row(11).find("x:close"), std::string::npos);  // flat
  EXPECT_NE(screen.row(12).find("?"), std::string::npos);
  EXPECT_NE(screen.row(12).find("0.0"), std::string::npos);

  // Moving the focus to the orders takes the key hints away from the positions, both in the title
  // and at the row ends, so that x is offered in one table only.
  app.view.orders_focus = true;
  Screen unfocused(app, 120, 40);
  EXPECT_TRUE(unfocused.row(6).starts_with("┌ Positions (5) ─"));
  EXPECT_EQ(unfocused.row(8).find("x:close"), std::string::npos);
  EXPECT_EQ(unfocused.look_of(6, "┌"), look(Color::Gray));
}

// The watchlist panel lies between the quote line and the positions: a row
// per symbol with its quote, spread and trend, in eighth blocks or, on the
// Linux console, in shades.
TEST_F(RenderTest, WatchlistRowsWithTheirTrendInBothGlyphSets) {
  app.session.config.watchlist.symbols = {"AAPL", "MSFT"};
  Connection& connection = testing::connection(app);
  connection.active_symbol = "MSFT";
  connection.state.quotes["AAPL"] = PriceQuote{"AAPL", 10.0, 10.02, 10.01, std::nullopt};
  // The trend gets fixed time points instead of the real clock, so the columns do not depend on
  // when the test runs.
  const TrendHistory::Clock::time_point start{std::chrono::hours(1)};
  connection.trends["AAPL"].add(start, 10.0);
  // The two prices span the whole scale: 10.0 is the lowest and takes the smallest block, 12.0 the
  // highest and takes the full one.
  connection.trends["AAPL"].add(start + std::chrono::seconds(60), 12.0);

  Screen screen(app, 120, 40);
  EXPECT_TRUE(screen.row(6).starts_with("┌ Watchlist (2) ─")) << screen.row(6);
  EXPECT_TRUE(screen.row(7).starts_with("│Symbol")) << screen.row(7);
  const std::string aapl = screen.row(8);
  // The last text is the spread, ask minus bid: 10.02 - 10.00 = 0.02.
  for (const char* cell : {"AAPL", "10.00", "10.02", "10.01", "0.02"}) {
    EXPECT_NE(aapl.find(cell), std::string::npos) << cell << " not in " << aapl;
  }
  // The first price holds until the last column, which shows the rise.
  EXPECT_NE(aapl.find("▁▁▁▁▁▁▁▁█│"), std::string::npos) << aapl;
  EXPECT_EQ(screen.look_of(8, "10.00"), look(Color::Green));
  EXPECT_EQ(screen.look_of(8, "10.02"), look(Color::Red));
  EXPECT_EQ(screen.look_of(8, "▁"), look(Color::Cyan));
  // No quote yet; the active symbol stands out as in the positions table.
  EXPECT_TRUE(screen.row(9).starts_with("│MSFT")) << screen.row(9);
  EXPECT_NE(screen.row(9).find("--"), std::string::npos);
  EXPECT_EQ(screen.look_of(9, "MSFT"), bold(Color::Cyan));
  // The panel takes 5 rows, 6 to 10: two borders, the column names and one row for each of the two
  // symbols. The positions table moves down from row 6 to row 11.
  EXPECT_TRUE(screen.row(10).starts_with("└")) << screen.row(10);
  EXPECT_TRUE(screen.row(11).starts_with("┌ Positions (0) — Tab:switch ─")) << screen.row(11);

  // In shades the lowest level is ░, while the highest remains the full block.
  app.view.trend_glyphs = GlyphSet::Shades;
  // The watchlist focus takes the Tab hint away from the positions even though orders_focus is
  // still false.
  app.view.watchlist_focus = true;
  Screen console(app, 120, 40);
  EXPECT_NE(console.row(8).find("░░░░░░░░█│"), std::string::npos) << console.row(8);
  EXPECT_TRUE(console.row(6).starts_with("┌ Watchlist (2) — Tab:switch  +:add  Del:remove ─"))
      << console.row(6);
  EXPECT_TRUE(console.row(11).starts_with("┌ Positions (0) ─")) << console.row(11);
}

TEST_F(RenderTest, OrdersTableFinalAndLiveRows) {
  Order live = testing::order("L1", "AAPL", "2024-05-01T14:03:22.123Z");
  live.side = "BUY";
  live.type = "LIMIT";
  live.quantity = -5;
  live.limitPrice = 189.5;
  // The orders are inserted in no particular time order; the table sorts them by their times,
  // 14:03, 10:00 and 09:00.
  testing::connection(app).orders.insert_or_assign("L1", live);
  testing::connection(app).orders.insert_or_assign(
      "O1", filled_order("O1", "MSFT", "BUY", "OPENING", 100, 10, "2024-05-01T09:00:00Z"));
  testing::connection(app).orders.insert_or_assign(
      "C1", filled_order("C1", "MSFT", "SELL", "CLOSING", 99, 4, "2024-05-01T10:00:00Z"));
  app.view.orders_focus = true;

  Screen screen(app, 120, 40);
  EXPECT_TRUE(screen.row(19).starts_with("┌ Orders (3) — Tab:switch ─"));
  // Newest first: the live order, then the closing sell, then the opening buy.
  const std::string live_row = screen.row(21);
  for (const char* text :
       {"AAPL", "BUY", "LIMIT", "5.0", "189.50", "--", "WORKING", "14:03:22", "x:cancel"}) {
    EXPECT_NE(live_row.find(text), std::string::npos) << text << " in " << live_row;
  }
  EXPECT_EQ(screen.look_of(21, "AAPL"), look(Color::White));
  EXPECT_EQ(screen.look_of(21, "BUY"), bold(Color::Green));
  EXPECT_EQ(screen.look_of(21, "WORKING"), look(Color::Cyan));
  EXPECT_EQ(screen.look_of(21, "x:cancel"), look(Color::Gray));

  // The sell closes 4 of the 10 bought at 100 for 99 each: (99 - 100) * 4 = -4.00. Apart from that
  // coloured figure the finished order is grey, and it offers no cancel key.
  const std::string closing_row = screen.row(22);
  EXPECT_NE(closing_row.find("-4.00"), std::string::npos) << closing_row;
  EXPECT_EQ(closing_row.find("x:cancel"), std::string::npos);
  EXPECT_EQ(screen.look_of(22, "MSFT"), look(Color::Gray));
  EXPECT_EQ(screen.look_of(22, "SELL"), look(Color::Gray));
  EXPECT_EQ(screen.look_of(22, "-4.00"), look(Color::Red));
  EXPECT_EQ(screen.look_of(23, "MSFT"), look(Color::Gray));
  EXPECT_EQ(screen.buffer().cell(screen.column(23, "MSFT"), 23).fg, Color::Gray);

  // Index 0 is the first row below the column names, row 21. The selection style covers the plain
  // white of the live order.
  app.view.orders_table.selected = 0;
  EXPECT_EQ(Screen(app, 120, 40).look_of(21, "AAPL"), bold(Color::White, Color::Blue));
}

TEST_F(RenderTest, ProtectiveOrdersSitUnderTheirEntry) {
  auto& orders = testing::connection(app).orders;
  Order entry = testing::order("E1", "AAPL", "2024-05-01T10:00:00Z", "FILLED");
  entry.orderChainId = "chain-E1";  // the children name the entry's orderId, not its key
  orders.insert_or_assign("chain-E1", entry);
  // Both children carry the same time, and the take-profit goes in first. The table still puts the
  // stop above it.
  orders.insert_or_assign("T1", testing::protective_order("T1", "E1", "LIMIT", "2024-05-01T12:00:00Z"));
  orders.insert_or_assign("S1", testing::protective_order("S1", "E1", "STOP", "2024-05-01T12:00:00Z"));
  orders.insert_or_assign("X1", testing::protective_order("X1", "gone", "STOP", "2024-05-01T09:30:00Z"));
  orders.insert_or_assign("N1", testing::order("N1", "MSFT", "2024-05-01T11:00:00Z"));
  orders.insert_or_assign("M0", testing::order("M0", "TSLA", "2024-05-01T09:00:00Z"));
  app.view.orders_focus = true;
  // The index counts the rows as displayed, children included: MSFT 0, the AAPL entry 1, its stop
  // 2, its take-profit 3. That puts the selection on screen row 24.
  app.view.orders_table.selected = 3;  // the take-profit

  Screen screen(app, 120, 40);
  EXPECT_TRUE(screen.row(21).starts_with("│MSFT ")) << screen.row(21);
  EXPECT_TRUE(screen.row(22).starts_with("│AAPL ")) << screen.row(22);
  // Newer than the MSFT order, the children still follow their entry.
  EXPECT_TRUE(screen.row(23).starts_with("│└ AAPL ")) << screen.row(23);
  // Under an entry the type is shortened to STP or LMT beside the branch glyph. The order whose
  // entry is absent keeps the full STOP and has no branch.
  EXPECT_NE(screen.row(23).find(" STP "), std::string::npos) << screen.row(23);
  EXPECT_TRUE(screen.row(24).starts_with("│└ AAPL ")) << screen.row(24);
  EXPECT_NE(screen.row(24).find(" LMT "), std::string::npos) << screen.row(24);
  EXPECT_EQ(screen.look_of(24, "└"), bold(Color::White, Color::Blue));  // the selection is on the row shown
  // A protective order without its entry in the list stays in time order, as it is.
  EXPECT_TRUE(screen.row(25).starts_with("│AAPL ")) << screen.row(25);
  EXPECT_NE(screen.row(25).find(" STOP "), std::string::npos) << screen.row(25);
  EXPECT_TRUE(screen.row(26).starts_with("│TSLA ")) << screen.row(26);

  // A newer order lands above: the selection stays on the take-profit.
  anchor_selections(app.session, app.view);
  orders.insert_or_assign("N2", testing::order("N2", "IBM", "2024-05-01T13:00:00Z"));
  place_selections(app.session, app.view);
  EXPECT_EQ(app.view.orders_table.selected, 4u);
  // newest_first lists the orders as the table does, with children under their entry. Sorted by
  // time alone, index 4 would be the entry E1, after N2, the two children and N1.
  EXPECT_EQ(order_key(*orders.newest_first()[4]), "T1");
}

TEST_F(RenderTest, PositionsShowTheirProtection) {
  Position both = testing::position("AAPL", 10);
  // A protection may come as an object with a fixedPrice or, as with the take-profit below, as a
  // bare number. Both must be read.
  both.stopLoss = Json{{"fixedPrice", 98.0}, {"orderType", "STOP"}, {"removed", false}};
  both.takeProfit = Json(104.5);
  Position stop_only = testing::position("MSFT", 5);
  stop_only.stopLoss = Json{{"fixedPrice", 1.08345}};
  // This target is marked as removed, so it stands for a protection that is no longer in force.
  stop_only.takeProfit = Json{{"fixedPrice", 2.0}, {"removed", true}};
  testing::connection(app).state.positions = {both, stop_only, testing::position("TSLA", 1)};

  Screen screen(app, 120, 40);
  EXPECT_NE(screen.row(8).find("SL 98.00 TP 104.50 "), std::string::npos) << screen.row(8);
  EXPECT_EQ(screen.look_of(8, "SL"), look(Color::Yellow));
  // Prices are padded to two decimals but not cut to them: 98.0 becomes 98.00, while 1.08345 keeps
  // its five.
  EXPECT_NE(screen.row(9).find("SL 1.08345 "), std::string::npos) << screen.row(9);
  EXPECT_NE(screen.row(10).find("x:close"), std::string::npos) << screen.row(10);
}

// ---------------------------------------------------------------------------
// Realized P&L of the orders that closed something.

std::map<std::string, double> pnl_of(std::vector<Order> orders) {
  return realized_pnl(orders);
}

TEST(RealizedPnl, MatchesClosingFillsAgainstOpeningLotsInOrder) {
  // The orders are listed out of time order on purpose. By time, b1 opens 10 at 100, s1 closes 4
  // for (101.5 - 100) * 4 = 6, and s2 finds 6 left, so it gets (99 - 100) * 6 = -6 although it
  // sold 10.
  const auto pnl = pnl_of({
      filled_order("s2", "AAPL", "SELL", "CLOSING", 99, 10, "2024-05-01T12:00:00Z"),
      filled_order("b1", "AAPL", "BUY", "OPENING", 100, 10, "2024-05-01T10:00:00Z"),
      filled_order("s1", "AAPL", "SELL", "CLOSING", 101.5, 4, "2024-05-01T11:00:00Z"),
  });
  EXPECT_EQ(pnl, (std::map<std::string, double>{{"s1", 6.0}, {"s2", -6.0}}));
}

TEST(RealizedPnl, ClosingBuyOfAShort) {
  // For a short the sign turns round: sold at 50 and bought back at 48 gives (50 - 48) * 5 = 10.
  // The opening fill has quantity -5, yet the lot counts as 5, with the side giving its direction.
  EXPECT_EQ(pnl_of({filled_order("o", "X", "SELL", "OPENING", 50, -5, "2024-05-01T10:00:00Z"),
                    filled_order("c", "X", "BUY", "CLOSING", 48, 5, "2024-05-01T11:00:00Z")}),
            (std::map<std::string, double>{{"c", 10.0}}));
}

TEST(RealizedPnl, FillsThatCloseNothingHaveNoFigure) {
  Order working = filled_order("w", "X", "BUY", "OPENING", 10, 5, "2024-05-01T09:00:00Z");
  working.status = "WORKING";  // its fill so far counts, as the journal counts it
  // Two lots of 5 at 10 are available, one from the working order. c1 and c2 use up one each for
  // (12 - 10) * 5 = 10. Without the working order's fill, c2 would have nothing to close and no
  // figure.
  const auto pnl = pnl_of({
      working, filled_order("o", "X", "BUY", "OPENING", 10, 5, "2024-05-01T10:00:00Z"),
      filled_order("c1", "X", "SELL", "CLOSING", 12, 5, "2024-05-01T11:00:00Z"),
      filled_order("c2", "X", "SELL", "OPENING", 12, 5, "2024-05-01T12:00:00Z"),  // closes all the same
      filled_order("s", "X", "SELL", "CLOSING", 12, 5, "2024-05-01T13:00:00Z"),   // lots used up: a short
      filled_order("n", "Y", "SELL", "CLOSING", 12, 5, "2024-05-01T12:00:00Z"),   // Y never had a lot
  });
  EXPECT_EQ(pnl, (std::map<std::string, double>{{"c1", 10.0}, {"c2", 10.0}}));
}

TEST_F(RenderTest, PnlCellsShowSignAndColour) {
  testing::connection(app).orders.insert_or_assign(
      "o", filled_order("o", "X", "BUY", "OPENING", 10, 10, "2024-05-01T10:00:00Z"));
  testing::connection(app).orders.insert_or_assign(
      "c1", filled_order("c1", "X", "SELL", "CLOSING", 12, 5, "2024-05-01T11:00:00Z"));
  testing::connection(app).orders.insert_or_assign(
      "c2", filled_order("c2", "X", "SELL", "CLOSING", 10, 5, "2024-05-01T12:00:00Z"));  // at cost
  testing::connection(app).orders.insert_or_assign(
      "n", filled_order("n", "Y", "SELL", "CLOSING", 12, 5, "2024-05-01T13:00:00Z"));
  Screen screen(app, 120, 40);
  // The figures start in the same column as their heading, so that column locates a P&L cell even
  // when it is empty and there is no text to search for.
  const uint16_t pnl_column = screen.column(20, "P&L");
  auto pnl_cell = [&](uint16_t y) { return screen.buffer().cell(pnl_column, y); };
  EXPECT_EQ(pnl_cell(21).symbol, " ");  // n: no lots for Y
  EXPECT_EQ(pnl_cell(21).bg, Color::Reset);
  EXPECT_EQ(pnl_cell(21).fg, Color::Gray);
  // A close at cost realizes (10 - 10) * 5 = 0 and shows +0.00 in green. This keeps a true zero
  // apart from the blank cell of an order that closed nothing.
  EXPECT_EQ(screen.column(22, "+0.00"), pnl_column);
  EXPECT_EQ(screen.look_of(22, "+0.00"), look(Color::Green));
  EXPECT_EQ(screen.column(23, "+10.00"), pnl_column);
}

// ---------------------------------------------------------------------------
// Pop-ups.

TEST_F(RenderTest, AccountPickerFitsSmallTerminals) {
  testing::connect_double(app, std::make_shared<FakeHandle>());
  testing::popup<AccountPicker>(app);
  Account code = testing::account("A");
  code.account_code = "ACODE";
  testing::connection(app).state.apply(AccountsUpdated{{code, testing::account("B", false), testing::account("C")}, code});
  // The highlight and the current account are separate: the index puts the cyan bar on B, while
  // the dot stays with A, the account in use.
  testing::popup<AccountPicker>(app).index = 1;

  // Two borders, three accounts, a blank row and the help row make 7 rows. The origin is (60 - 50)
  // / 2 = 5 and (10 - 7) / 2 = 1, rounded down.
  Screen three(app, 60, 10);  // 7 rows high, centred: rows 1 to 7, columns 5 to 54
  const std::string picker_top = "┌ Switch Account ────────────────────────────────┐";
  // The dashboard remains visible to the left and right of the pop-up, so the row is cut to the
  // frame before comparing. Offset and length are both in bytes, which keeps the multi-byte glyphs
  // whole.
  EXPECT_EQ(three.row(1).substr(three.row(1).find("┌ Switch"), picker_top.size()), picker_top);
  EXPECT_EQ(three.column(1, "┌ Switch"), 5);
  EXPECT_NE(three.row(2).find("│● A · ACODE · PAPER"), std::string::npos);
  EXPECT_EQ(three.look_of(2, "A · "), bold(Color::White));
  EXPECT_NE(three.row(3).find("│  B · B · LIVE"), std::string::npos);
  EXPECT_EQ(three.look_of(3, "B · B"), bold(Color::Black, Color::Cyan));
  EXPECT_NE(three.row(4).find("│  C · C · PAPER"), std::string::npos);
  EXPECT_EQ(three.look_of(4, "C · C"), look(Color::White));
  EXPECT_NE(three.row(5).find("│                                                │"), std::string::npos);
  EXPECT_NE(three.row(6).find("│ ↑↓:select  Enter:switch  Esc:cancel"), std::string::npos);
  EXPECT_EQ(three.look_of(6, "↑↓"), look(Color::Gray));
  EXPECT_EQ(three.look_of(7, "└"), look(Color::Cyan));

  std::vector<Account> many;
  for (int i = 0; i < 20; ++i) many.push_back(testing::account(fmt::format("ACC{:02}", i)));
  testing::connection(app).state.accounts = many;
  // Twenty accounts would need more than the 10 rows there are, so the frame takes rows 0 to 9 and
  // the help row 8. Rows 1 to 7 hold ACC00 to ACC06, and the rest is cut off.
  Screen twenty(app, 60, 10);  // the whole height: 7 accounts above the help row
  EXPECT_NE(twenty.row(0).find("Switch Account"), std::string::npos);
  EXPECT_NE(twenty.row(7).find("ACC06"), std::string::npos);
  EXPECT_NE(twenty.row(8).find("Enter:switch"), std::string::npos);
  EXPECT_EQ(twenty.buffer().text().find("ACC07"), std::string::npos);
}

TEST(PopupRect, CentresAndShrinksToTheArea) {
  // Half a cell is rounded down: (120 - 50) / 2 = 35 and (40 - 7) / 2 = 16.5, which becomes 16.
  EXPECT_EQ(popup_rect(50, 7, {0, 0, 120, 40}), (ui::Rect{35, 16, 50, 7}));
  // A pop-up larger than its area takes the area's size and its origin, here 2 and 3 rather than
  // 0.
  EXPECT_EQ(popup_rect(66, 16, {2, 3, 40, 10}), (ui::Rect{2, 3, 40, 10}));
  EXPECT_EQ(popup_rect(51, 8, {0, 0, 60, 11}), (ui::Rect{4, 1, 51, 8}));
}

TEST_F(RenderTest, PopupsBlankTheirAreaUnderACyanFrame) {
  app.view.status = "status text that would show through";
  testing::popup<ConfigEditor>(app);
  Screen config(app, 30, 40);  // narrower than the editor: as wide as the terminal
  EXPECT_TRUE(config.row(12).starts_with("┌ Configuration ─")) << config.row(12);
  EXPECT_EQ(config.look_of(12, "┌"), look(Color::Cyan));
  EXPECT_EQ(config.row(13), "│                            │");

  testing::popup<OrderEntry>(app);
  // The left edge is (120 - 86) / 2 = 17 and the top (40 - 9) / 2 = 15, so the bottom border falls
  // on row 23.
  Screen order(app, 120, 40);  // min(120 - 4, 86) wide, 9 high
  EXPECT_EQ(order.column(15, "┌ Order Entry"), 17);
  EXPECT_EQ(order.column(23, "└"), 17);
  // With 3 columns, 3 - 4 leaves no width for the form. It must then draw nothing, which is
  // checked against the same screen in plain Dashboard mode. The text is taken before the mode
  // changes, as the form is gone afterwards.
  const std::string narrow_with_form = Screen(app, 3, 40).buffer().text();
  app.view.mode = Dashboard{};
  EXPECT_EQ(Screen(app, 3, 40).buffer().text(), narrow_with_form);  // too narrow for the form
}

// ---------------------------------------------------------------------------
// Formatting helpers.

TEST(Formatting, FiguresAndColours) {
  EXPECT_EQ(fmt(std::nullopt), "--");
  EXPECT_EQ(fmt(1234.5), "1234.50");
  EXPECT_EQ(fmt(-0.004), "-0.00");
  EXPECT_EQ(fmt_colored(0.0), std::make_pair(std::string("0.00"), Color::Green));
  // The colour follows the value before rounding: -0.004 prints as -0.00 but is still negative, so
  // it is red. Zero counts as a gain.
  EXPECT_EQ(fmt_colored(-0.004), std::make_pair(std::string("-0.00"), Color::Red));
  // NaN is neither above nor equal to zero and so ends up red. It is a value, unlike nullopt,
  // which prints as dashes in dark grey.
  EXPECT_EQ(fmt_colored(std::nan("")), std::make_pair(std::string("NaN"), Color::Red));
  EXPECT_EQ(fmt_colored(std::nullopt), std::make_pair(std::string("--"), Color::DarkGray));
}

TEST(Formatting, TimesAndHotkeyLabels) {
  Order order;
  EXPECT_EQ(display_time(order), "--");
  order.issueTime = "10:15";
  EXPECT_EQ(display_time(order), "10:15");
  // The transaction time takes precedence over the issue time set above. From a full timestamp,
  // characters 11 to 18 are shown, which drops the date, the fraction and the Z.
  order.transactionTime = "2024-05-01T14:03:22.123Z";
  EXPECT_EQ(display_time(order), "14:03:22");
  order.transactionTime = "2024-05-01T14:03:2";  // 18 bytes: unchanged
  EXPECT_EQ(display_time(order), "2024-05-01T14:03:2");

  // Shift, Ctrl and Alt shrink to S, C and M, joined by dashes in the order they were written. The
  // key itself is kept as it is, and a name without modifiers comes back unchanged.
  EXPECT_EQ(hotkey_label("Shift+!"), "S-!");
  EXPECT_EQ(hotkey_label("Ctrl+Alt+Shift+x"), "C-M-S-x");
  EXPECT_EQ(hotkey_label("Enter"), "Enter");
}

}  // namespace
}  // namespace talvex
