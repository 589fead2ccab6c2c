/*
 * Draws the trading dashboard into a character buffer and reports which lines changed. The entry
 * point splits the screen into seven regions, draws the ones named by the damage, then lays any
 * open pop-up over them. Session data is only read. The view is mutable because the tables draw
 * with its selection and scroll state, and the code that redraws single watchlist rows reads that
 * scroll offset straight after drawing the panel aside. Header badge, footer help and row hints
 * follow the same session and focus flags that the key handler acts on.
 */
#include "dashboard/render.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "actions/protection_sizing.h"
#include "popups/account_picker.h"
#include "popups/config_editor.h"
#include "popups/order_entry.h"
#include "popups/symbol_line.h"
#include "popups/today_popup.h"
#include "screen/trend_glyphs.h"
#include "talvex/trading.h"
#include "ui/block.h"
#include "ui/clear.h"
#include "ui/layout.h"
#include "ui/line.h"
#include "ui/paragraph.h"
#include "ui/table.h"
#include "ui/text.h"

namespace talvex {
namespace {

using ui::Color;
using ui::Constraint;
using ui::Line;
using ui::Span;
using ui::Style;

// The footer shows a help text as it stands when there is no status, and without its leading space
// after one. That trimming needs at least one character other than a space in each text: `substr`
// throws when the search finds none.
constexpr std::string_view kHelpDisconnected = " c:connect  Esc:config  q:quit";
constexpr std::string_view kHelpConnecting = " connecting…  q:quit";
constexpr std::string_view kHelpReconnecting = " reconnecting…  c:now  d:stop  q:quit";
constexpr std::string_view kHelpConnected =
    " ↑↓/jk:select  Tab:focus  b:buy  s:sell  x:close/cancel  a:accounts  r:refresh  Esc:config  q:quit";

const Style kHighlight = ui::fg_bg(Color::White, Color::Blue).bold();
const Style kHeaderCell = ui::fg(Color::Yellow).bold();

// ---------------------------------------------------------------------------
// Header, account figures, quote line.

Span connection_badge(const Session& session) {
  // The order of the tests decides the badge, because several states can hold at once. A lost
  // stream or an offline broker still has a handle, so both must be tested before the plain
  // CONNECTED case or they would never show.
  if (session.reconnecting) return Span(" RECONNECTING ", ui::fg_bg(Color::Black, Color::Yellow).bold());
  if (session.connecting) return Span(" CONNECTING… ", ui::fg_bg(Color::Black, Color::Yellow).bold());
  if (session.handle() && session.connection->stream_lost)
    return Span(" STREAM LOST ", ui::fg_bg(Color::White, Color::Red).bold());
  if (session.handle() && session.connection->broker_offline)
    return Span(" OFFLINE ", ui::fg_bg(Color::White, Color::Red).bold());
  if (session.handle()) return Span(" CONNECTED ", ui::fg_bg(Color::Black, Color::Green).bold());
  return Span(" DISCONNECTED ", ui::fg_bg(Color::White, Color::Red).bold());
}

// Without a current account the text is a connect hint, or nothing when a broker is already
// connected. The count and the switch key appear from two accounts on, since with one there is
// nothing to switch to.
std::string header_account_text(const Session& session) {
  const auto& current = session.state().current_account;
  if (!current) return session.handle() ? "" : "  press c to connect";
  const size_t count = session.state().accounts.size();
  const std::string more = count >= 2 ? fmt::format("  ({} accounts — a:switch)", count) : "";
  return fmt::format("  {}  {}{}", account_label(*current), account_kind(*current), more);
}

Line header_line(const Session& session) {
  // While connected, the name comes from the live connection and not from the configuration, which
  // may name another broker by then.
  const std::string_view broker = session.handle() ? broker_type_name(session.connection->broker)
                                                   : broker_label(session.config.broker.broker_type);
  return Line(std::vector<Span>{
      Span(fmt::format(" {} ", broker), ui::fg_bg(Color::Black, Color::Cyan).bold()),
      Span(header_account_text(session), ui::fg(Color::White)),
      Span("  "),
      connection_badge(session),
  });
}

void render_account_box(ui::Buffer& buffer, ui::Rect area, const Session& session) {
  // Before any metrics have arrived a default set stands in, so the box keeps its two lines and
  // does not change shape when the figures come.
  const AccountMetrics metrics = session.state().metrics.value_or(AccountMetrics{});
  const Style label = ui::fg(Color::Gray);
  auto white = [](std::optional<double> value) { return Span(fmt(value), ui::fg(Color::White).bold()); };
  auto colored = [](std::optional<double> value) {
    auto [text, color] = fmt_colored(value);
    return Span(std::move(text), ui::fg(color).bold());
  };
  std::vector<Line> lines{
      Line(std::vector<Span>{Span("  Equity ", label), white(metrics.equity), Span("     BP ", label),
                             white(metrics.stockBuyingPower), Span("     Open P&L ", label),
                             colored(metrics.openPl)}),
      Line(std::vector<Span>{Span("  Day RPL ", label), colored(metrics.dayClosedPl),
                             Span("     Margin ", label), white(metrics.initialMargin)}),
  };
  ui::Paragraph(std::move(lines))
      .with_block(ui::Block::bordered().with_border_style(ui::fg(Color::Gray)))
      .render(area, buffer);
}

// How much an order hotkey trades: "×5", or "×R250" when its risk sizes
// it; then its protection, "⟂{stop offset}/{target offset}" with "-" for a
// missing part ("⟂0.20/0.40", "⟂0.20/-").
std::string hotkey_size_label(const HotkeyBinding& binding) {
  // Risk wins over quantity when a binding has both. The fallback of 1 must match the one in
  // `hotkey_plan`, or the label would promise a size other than the one ordered.
  std::string label = binding.risk ? fmt::format("×R{}", *binding.risk)
                                   : fmt::format("×{}", saturating_int(binding.quantity.value_or(1.0)));
  if (binding.stop_offset || binding.target_offset) {
    auto offset = [](std::optional<double> value) { return value ? price_text(*value) : std::string("-"); };
    label += fmt::format(" ⟂{}/{}", offset(binding.stop_offset), offset(binding.target_offset));
  }
  return label;
}

std::string hotkey_action_label(const Hotkey& hotkey) {
  switch (hotkey.action) {
    case HotkeyAction::LimitBuy:
      return fmt::format("buy{}", hotkey_size_label(hotkey.binding));
    case HotkeyAction::LimitSell:
      return fmt::format("sell{}", hotkey_size_label(hotkey.binding));
    case HotkeyAction::CloseHalf:
      return "½close";
    case HotkeyAction::ClosePosition:
      return "close";
    // An unrecognised action falls through to its configured text, so a misspelt binding stays
    // visible on the quote line. Pressing it only sets an "Unknown hotkey action" status.
    case HotkeyAction::Unknown:
      break;
  }
  return hotkey.binding.action;
}

// Each piece appended here ends with a two-space span of its own, so whatever the caller adds next
// is already set apart. Keep that for new fields too.
void append_quote_spans(std::vector<Span>& spans, const Session& session, const std::string& symbol) {
  const auto found = session.state().quotes.find(symbol);
  if (found == session.state().quotes.end()) {
    spans.emplace_back("no quote", ui::fg(Color::DarkGray));
    spans.emplace_back("  ");
    return;
  }
  const PriceQuote& quote = found->second;
  const std::array<std::tuple<std::string_view, std::optional<double>, Style>, 3> fields = {{
      {"Bid ", quote.bid, ui::fg(Color::Green).bold()},
      {"Ask ", quote.ask, ui::fg(Color::Red).bold()},
      {"Last ", quote.last, ui::fg(Color::White)},
  }};
  for (const auto& [label, value, style] : fields) {
    // A side the quote lacks is left out together with its label: a quote with only a last price
    // shows just "Last".
    if (!value) continue;
    spans.emplace_back(std::string(label), ui::fg(Color::DarkGray));
    spans.emplace_back(decimals(*value, 2), style);
    spans.emplace_back("  ");
  }
  if (quote.delayed == true) {
    spans.emplace_back("DELAYED", ui::fg(Color::Yellow).bold());
    spans.emplace_back("  ");
  }
}

// Hotkeys are listed only beside an active symbol, because `fire_hotkey` refuses to run one
// without it. The hint takes the whole line until then.
Line quote_line(const Session& session) {
  if (!session.active_symbol()) {
    return Line("  navigate to a position or order — that symbol becomes active for hotkeys",
                ui::fg(Color::DarkGray));
  }
  std::vector<Span> spans{Span("  "), Span(*session.active_symbol(), ui::fg(Color::White).bold()), Span("  ")};
  append_quote_spans(spans, session, *session.active_symbol());
  if (!session.hotkeys.empty()) {
    spans.emplace_back("│  ", ui::fg(Color::DarkGray));
    bool first = true;
    for (const auto& hotkey : session.hotkeys) {
      if (!first) spans.emplace_back("  ", ui::fg(Color::DarkGray));
      first = false;
      spans.emplace_back(fmt::format("{}:{}", hotkey_label(hotkey.binding.key), hotkey_action_label(hotkey)),
                         ui::fg(Color::Cyan));
    }
  }
  return Line(std::move(spans));
}

// ---------------------------------------------------------------------------
// Tables.

ui::Block table_block(std::string_view name, size_t count, bool focused) {
  // The switch hint goes with the focused table alone; the count is the number of rows the table
  // holds, not of those that fit on screen.
  const std::string title =
      focused ? fmt::format(" {} ({}) — Tab:switch ", name, count) : fmt::format(" {} ({}) ", name, count);
  return ui::Block::bordered()
      .with_title(Line(title))
      .with_border_style(ui::fg(focused ? Color::Cyan : Color::Gray));
}

ui::Row header_row(std::initializer_list<const char*> names) {
  std::vector<ui::TableCell> cells;
  for (const char* name : names) cells.emplace_back(name, kHeaderCell);
  return ui::Row(std::move(cells));
}

std::vector<Constraint> percentages(std::initializer_list<uint16_t> widths) {
  std::vector<Constraint> constraints;
  for (uint16_t width : widths) constraints.push_back(Constraint::percentage(width));
  return constraints;
}

// "SL {price} TP {price}", either part alone, for a position whose
// protection the broker reports; else the close hint where x closes it.
ui::TableCell position_hint(const Position& position, bool closable) {
  const auto stop = protection_price(position.stopLoss);
  const auto target = protection_price(position.takeProfit);
  // Protection takes the place of the close hint, but x still closes such a position. The hint
  // depends on `closable`, the protection text does not.
  if (!stop && !target) return ui::TableCell(closable ? "x:close" : "", ui::fg(Color::Gray));
  std::string text = stop ? fmt::format("SL {}", price_text(*stop)) : "";
  // The separating space is added only after a stop: a stop of 98 and a target of 104 give "SL
  // 98.00 TP 104.00", a target alone gives "TP 104.00".
  if (target) text += fmt::format("{}TP {}", stop ? " " : "", price_text(*target));
  return ui::TableCell(std::move(text), ui::fg(Color::Yellow));
}

// The watchlist panel's height: its rows, header and frame, at most
// kWatchlistMaxHeight (it scrolls beyond); none without a watchlist.
constexpr uint16_t kWatchlistMaxHeight = 12;

uint16_t watchlist_height(const Session& session) {
  const size_t rows = session.config.watchlist.symbols.size();
  // Zero height makes the panel vanish from the layout and leaves its lines to the tables below.
  if (rows == 0) return 0;
  // The 3 is two frame lines and the header. Five symbols take 8 lines, nine take 12, and twenty
  // also take 12, with nine in view. The limit is applied before the narrowing cast, so a very
  // long list cannot wrap around.
  return static_cast<uint16_t>(std::min<size_t>(rows + 3, kWatchlistMaxHeight));
}

ui::Row watchlist_row(const Session& session, const std::string& symbol, size_t trend_width,
                      GlyphSet glyphs) {
  const auto found = session.state().quotes.find(symbol);
  // A symbol without a quote gets a default one, so its row is still drawn. This is a copy because
  // the fallback is a temporary.
  const PriceQuote quote = found != session.state().quotes.end() ? found->second : PriceQuote{};
  // The spread needs both sides: 99.98 bid and 100.02 ask give 0.04, while a missing bid or ask
  // leaves it empty rather than counting as zero.
  const std::optional<double> spread =
      quote.bid && quote.ask ? std::optional(*quote.ask - *quote.bid) : std::nullopt;
  std::vector<TrendHistory::Sample> samples;
  // Trends belong to the connection, so without one the samples stay empty while the symbols
  // themselves, which come from the configuration, are still listed.
  if (session.connection) {
    if (const auto trend = session.connection->trends.find(symbol); trend != session.connection->trends.end())
      samples = trend->second.recent();
  }
  // An empty active symbol compares unequal to every string, so no row is marked then.
  const Color symbol_color = symbol == session.active_symbol() ? Color::Cyan : Color::White;
  return ui::Row(std::vector<ui::TableCell>{
      ui::TableCell(symbol, ui::fg(symbol_color).bold()),
      ui::TableCell(fmt(quote.bid), ui::fg(Color::Green)),
      ui::TableCell(fmt(quote.ask), ui::fg(Color::Red)),
      ui::TableCell(fmt(quote.last), ui::fg(Color::White)),
      ui::TableCell(fmt(spread), ui::fg(Color::Gray)),
      ui::TableCell(trend_text(samples, trend_width, glyphs), ui::fg(Color::Cyan)),
  });
}

void render_watchlist(ui::Buffer& buffer, ui::Rect area, const Session& session, View& view) {
  const auto& symbols = session.config.watchlist.symbols;
  if (symbols.empty() || area.is_empty()) return;
  ui::Table table({}, percentages({12, 12, 12, 12, 10, 42}));
  table.block = table_block("Watchlist", symbols.size(), view.watchlist_focus);
  // The focused panel replaces the title made by `table_block`, since it has keys of its own to
  // name: + to add and Delete to remove.
  if (view.watchlist_focus) {
    table.block->title =
        Line(fmt::format(" Watchlist ({}) — Tab:switch  +:add  Del:remove ", symbols.size()));
  }
  // Columns are measured before the rows are built because the trend text is composed for a given
  // width, that of the last column. Trend must therefore stay the last column, or this line must
  // change with it.
  const auto columns = table.column_areas(table.block->inner(area), false);
  const size_t trend_width = columns.empty() ? 0 : columns.back().width;
  table.row_count = symbols.size();
  // The callback refers to locals of this function by reference, so the table has to be rendered
  // before they go out of scope.
  table.row_at = [&](size_t i) { return watchlist_row(session, symbols[i], trend_width, view.trend_glyphs); };
  table.header = header_row({"Symbol", "Bid", "Ask", "Last", "Spread", "Trend 60s"});
  table.highlight_style = kHighlight;
  table.render(area, buffer, view.watchlist_table);
}

// Draws again only the damaged watchlist rows that are in view: the panel
// is drawn aside and those lines copied over. Returns the lines copied,
// from the first to the last (empty when none).
ui::Rect redraw_watchlist_rows(ui::Buffer& buffer, ui::Rect area, const Session& session, View& view,
                               Damage damage) {
  // Limits the area to cells the target buffer has, as the copy below addresses them directly by
  // coordinates.
  area = area.intersection(buffer.area());
  ui::Buffer drawn(area);
  render_watchlist(drawn, area, session, view);
  // Inside the frame, below the header.
  const uint16_t first_line = area.y + 2;
  const uint16_t end_line = area.bottom() > 0 ? area.bottom() - 1 : 0;
  uint16_t top = end_line;
  uint16_t bottom = first_line;
  for (uint16_t y = first_line; y < end_line; ++y) {
    const size_t row = view.watchlist_table.offset + (y - first_line);
    if (row >= session.config.watchlist.symbols.size() || !damage.has_watchlist_row(row)) continue;
    // The full width is copied, frame cells included, so the line ends up as a full draw would
    // leave it.
    for (uint16_t x = area.x; x < area.right(); ++x) buffer.cell(x, y) = drawn.cell(x, y);
    top = std::min(top, y);
    bottom = std::max<uint16_t>(bottom, y + 1);
  }
  if (top >= bottom) return ui::Rect{area.x, area.y, area.width, 0};
  return ui::Rect{area.x, top, area.width, static_cast<uint16_t>(bottom - top)};
}

void render_positions(ui::Buffer& buffer, ui::Rect area, const Session& session, View& view) {
  // Positions have no focus flag: they are focused when neither of the other two tables is.
  // `cycle_focus` sets both flags together to keep that true.
  const bool focused = !view.orders_focus && !view.watchlist_focus;
  const Style white = ui::fg(Color::White);
  auto position_row = [&](const Position& position) {
    std::string symbol = "?";
    // The symbol falls back to the key's position code in the same order as in
    // `close_selected_position`, so the row names what x would close.
    if (position.symbol) {
      symbol = *position.symbol;
    } else if (position.positionKey && position.positionKey->positionCode) {
      symbol = *position.positionKey->positionCode;
    }
    // An unreported quantity counts as 0, and a row at 0 offers no close hint. The colour follows
    // the sign, with 0 on the green side.
    const double quantity = position.quantity.value_or(0.0);
    const Color symbol_color = symbol == session.active_symbol() ? Color::Cyan : Color::White;
    return ui::Row(std::vector<ui::TableCell>{
        ui::TableCell(symbol, ui::fg(symbol_color).bold()),
        ui::TableCell(decimals(quantity, 1), ui::fg(quantity >= 0 ? Color::Green : Color::Red).bold()),
        ui::TableCell(fmt(position.cost), white),
        ui::TableCell(fmt(position.costBasis), white),
        position_hint(position, quantity != 0 && focused),
    });
  };
  ui::Table table({}, percentages({24, 12, 18, 20, 26}));
  table.row_count = session.state().positions.size();
  // Row i must stay element i of the positions list: `close_selected_position` uses the selected
  // row as an index into that same list. Sorting or filtering only here would make x close another
  // position than the one highlighted.
  table.row_at = [&](size_t i) { return position_row(session.state().positions[i]); };
  table.header = header_row({"Symbol", "Qty", "Cost", "Cost Basis", ""});
  table.highlight_style = kHighlight;
  table.block = table_block("Positions", session.state().positions.size(), focused);
  table.render(area, buffer, view.positions_table);
}

// A protective order's symbol and type as its row under the entry shows
// them: "└ AAPL", and STP or LMT for the stop-loss and the take-profit.
constexpr std::array<std::pair<OrderType, std::string_view>, 2> kProtectiveTypes = {{
    {OrderType::Stop, "STP"},
    {OrderType::Limit, "LMT"},
}};

std::string protective_type(const Order& order) {
  for (const auto& [type, text] : kProtectiveTypes) {
    if (order.type.typed() == type) return std::string(text);
  }
  // Other types keep the broker's own text, so an unexpected protective order is not mislabelled
  // as a stop or a limit.
  return order.type ? std::string(*order.type) : "?";
}

ui::Row order_row(const Order& order, const std::map<std::string, double>& pnl, bool focused, bool child) {
  const auto text = [](const std::optional<std::string>& value) { return value.value_or("?"); };
  const bool final = is_final(order);
  const std::string symbol = child ? fmt::format("└ {}", text(order.instrument)) : text(order.instrument);
  const std::string type = child ? protective_type(order) : text(order.type);

  std::string pnl_text;
  Color pnl_color = Color::Gray;
  // Realized P&L is looked up by order key. An order without a key, or with no entry in the map,
  // leaves the cell blank, which is distinct from a realized zero, shown as a gain with a plus
  // sign.
  if (const auto key = order_key(order)) {
    if (const auto found = pnl.find(*key); found != pnl.end()) {
      pnl_text =
          found->second >= 0 ? fmt::format("+{}", decimals(found->second, 2)) : decimals(found->second, 2);
      pnl_color = found->second >= 0 ? Color::Green : Color::Red;
    }
  }
  // The sign is dropped because the Side column already tells the direction.
  const std::string quantity = decimals(std::abs(order.quantity.value_or(0.0)), 1);
  // Finished orders get no cancel hint, in line with `cancel_selected_order`, which turns them
  // down.
  const std::string hint = !final && focused ? "x:cancel" : "";

  // A finished order is gray as a whole row, and only its P&L cell carries a colour of its own.
  if (final) {
    return ui::Row(
        std::vector<ui::TableCell>{symbol, text(order.side), type, quantity, fmt(order.limitPrice),
                                   fmt(order.averagePrice), ui::TableCell(pnl_text, ui::fg(pnl_color)),
                                   text(order.status), display_time(order), hint},
        ui::fg(Color::Gray));
  }
  const Style white = ui::fg(Color::White);
  // Whatever is not recognised as a buy is red, a missing side included.
  const Color side_color = order.side.typed() == Side::Buy ? Color::Green : Color::Red;
  return ui::Row(std::vector<ui::TableCell>{
      ui::TableCell(symbol, white),
      ui::TableCell(text(order.side), ui::fg(side_color).bold()),
      ui::TableCell(type, white),
      ui::TableCell(quantity, white),
      ui::TableCell(fmt(order.limitPrice), white),
      ui::TableCell(fmt(order.averagePrice), white),
      ui::TableCell(pnl_text, ui::fg(pnl_color)),
      ui::TableCell(text(order.status), ui::fg(Color::Cyan)),
      ui::TableCell(display_time(order), white),
      ui::TableCell(hint, ui::fg(Color::Gray)),
  });
}

void render_orders(ui::Buffer& buffer, ui::Rect area, const Session& session, View& view) {
  const bool focused = view.orders_focus;
  // The cancel key picks its order by row number from this same newest-first list. Both must use
  // the same order of rows, or x would cancel an order other than the highlighted one.
  const auto& orders = session.orders().newest_first();
  const auto& pnl = session.orders().realized();
  ui::Table table({}, percentages({10, 7, 7, 7, 8, 8, 9, 12, 12, 10}));
  table.row_count = orders.size();
  table.row_at = [&](size_t i) {
    // Whether an order sits under its entry is asked of the order list, and decides between the
    // indented symbol with a short type and the plain form.
    return order_row(*orders[i], pnl, focused, session.orders().under_entry(orders[i]));
  };
  table.header = header_row({"Symbol", "Side", "Type", "Qty", "Limit", "Fill", "P&L", "Status", "Time", ""});
  table.highlight_style = kHighlight;
  table.block = table_block("Orders", orders.size(), focused);
  table.render(area, buffer, view.orders_table);
}

// ---------------------------------------------------------------------------
// Footer and pop-ups.

void render_footer(ui::Buffer& buffer, ui::Rect area, const Session& session, const View& view) {
  std::string_view help = kHelpDisconnected;
  // Tested in the same order as the badge, so help and badge agree. A lost stream or an offline
  // broker keeps the connected help, as its handle still exists.
  if (session.reconnecting) {
    help = kHelpReconnecting;
  } else if (session.connecting) {
    help = kHelpConnecting;
  } else if (session.handle()) {
    help = kHelpConnected;
  }
  Line line;
  if (view.status.empty()) {
    line = Line(std::string(help), ui::fg(Color::Gray));
  } else {
    const std::string_view trimmed = help.substr(help.find_first_not_of(' '));
    line = Line(std::vector<Span>{
        Span(fmt::format(" {} ", view.status), ui::fg_bg(Color::White, Color::DarkGray)),
        Span(fmt::format("  {}", trimmed), ui::fg(Color::Gray)),
    });
  }
  ui::render_line(line, area, ui::Alignment::Left, buffer);
  // Drawn after the help on the same line, so on a narrow screen the version covers the end of a
  // long text.
  ui::render_line(Line(fmt::format("v{} ", TALVEX_VERSION_TEXT), ui::fg(Color::DarkGray)), area,
                  ui::Alignment::Right, buffer);
}

// Picks the pop-up by the type held in the view's mode; plain dashboard mode matches no branch and
// draws nothing. The symbol line is also given the quote line's place, unlike the others.
void render_popup(ui::Buffer& buffer, ui::Rect area, ui::Rect quote_line, const Session& session,
                  View& view) {
  if (auto* line = std::get_if<SymbolLine>(&view.mode)) {
    render_symbol_line(buffer, quote_line, area, *line);
  } else if (auto* picker = std::get_if<AccountPicker>(&view.mode)) {
    render_account_picker(buffer, area, session, *picker);
  } else if (auto* editor = std::get_if<ConfigEditor>(&view.mode)) {
    render_config_editor(buffer, popup_frame(buffer, popup_rect(66, 16, area), " Configuration "), *editor);
  } else if (auto* form = std::get_if<OrderEntry>(&view.mode)) {
    // Leaves 4 columns free and stops at 86: an area 80 wide gives 76, one 120 wide gives 86.
    // Below 4 the width is 0, since a negative result would wrap to a huge number in the cast.
    const auto width = static_cast<uint16_t>(std::min(area.width < 4 ? 0 : area.width - 4, 86));
    render_order_entry(buffer, popup_frame(buffer, popup_rect(width, 9, area), " Order Entry "), session,
                       *form);
  } else if (auto* today = std::get_if<TodayPopup>(&view.mode)) {
    // Stands in until the summary is there, so the pop-up opens at once with the account and a
    // notice.
    TodaySummary reading;
    reading.account_id = session.state().current_account_id().value_or("");
    reading.notice = "Reading the journal…";
    render_today_popup(buffer, area, today->summary ? *today->summary : reading, today->scroll);
  }
}

void render_region(Region region, ui::Buffer& buffer, ui::Rect area, const Session& session, View& view) {
  switch (region) {
    case Region::Header:
      ui::render_line(header_line(session), area, ui::Alignment::Left, buffer);
      return;
    case Region::Account:
      render_account_box(buffer, area, session);
      return;
    case Region::Quote:
      ui::render_line(quote_line(session), area, ui::Alignment::Left, buffer);
      return;
    case Region::Watchlist:
      render_watchlist(buffer, area, session, view);
      return;
    case Region::Positions:
      render_positions(buffer, area, session, view);
      return;
    case Region::Orders:
      render_orders(buffer, area, session, view);
      return;
    case Region::Footer:
      render_footer(buffer, area, session, view);
      return;
  }
}

}  // namespace

ui::Rect render(ui::Buffer& buffer, ui::Rect area, const Session& session, View& view, Damage damage) {
  // Without damage nothing is drawn, an open pop-up included, so a change inside a pop-up needs
  // some damage marked to become visible.
  if (!damage.any()) return ui::Rect{area.x, area.y, area.width, 0};
  // The fixed regions are served first and the tables take the rest. With 40 lines and five
  // watchlist symbols, 1 + 4 + 1 + 8 + 1 are taken and 25 remain, split into 10 for positions and
  // 15 for orders.
  const auto parts =
      ui::Layout::vertical({Constraint::length(1), Constraint::length(4), Constraint::length(1),
                            Constraint::length(watchlist_height(session)), Constraint::min(6),
                            Constraint::length(1)})
          .split(area);
  const auto tables =
      ui::Layout::vertical({Constraint::percentage(40), Constraint::percentage(60)}).split(parts[4]);

  // Each region's place, in drawing order.
  const std::array<ui::Rect, 7> places{parts[0],  parts[1],  parts[2], parts[3],
                                       tables[0], tables[1], parts[5]};
  // The whole buffer may be reset only when the dashboard fills it; otherwise clearing is confined
  // to the area, and cells outside keep their content.
  if (damage.whole() && area == buffer.area()) {
    buffer.reset();
  } else if (damage.whole()) {
    ui::Clear{}.render(area, buffer);
  }
  uint16_t top = area.bottom();
  uint16_t bottom = area.top();
  for (size_t index = 0; index < places.size(); ++index) {
    // The position in `places` is taken as the region's value, so the array and the `Region` enum
    // must keep the same order. The pop-up call below relies on it too when it looks up the quote
    // line.
    const auto region = static_cast<Region>(index);
    // Single rows are redrawn only when the panel as a whole is not damaged; otherwise the full
    // draw below covers them.
    if (region == Region::Watchlist && !damage.has(region) && damage.watchlist_rows() != 0) {
      const ui::Rect rows = redraw_watchlist_rows(buffer, places[index], session, view, damage);
      if (rows.height == 0) continue;
      top = std::min(top, rows.top());
      bottom = std::max(bottom, rows.bottom());
      continue;
    }
    if (!damage.has(region)) continue;
    // A partial redraw clears its place first, since a shorter text, such as a new status, would
    // leave the end of the old one behind. With whole damage this was already done above.
    if (!damage.whole()) ui::Clear{}.render(places[index], buffer);
    render_region(region, buffer, places[index], session, view);
    top = std::min(top, places[index].top());
    bottom = std::max(bottom, places[index].bottom());
  }
  // A pop-up lies over the regions and shows data of its own (the order
  // form's quote): it is drawn again over anything redrawn.
  render_popup(buffer, area, places[static_cast<size_t>(Region::Quote)], session, view);
  // With a pop-up open the full area is reported, because the pop-up was drawn again and may reach
  // beyond the redrawn regions.
  if (!std::holds_alternative<Dashboard>(view.mode)) return area;
  return ui::Rect{area.x, top, area.width, static_cast<uint16_t>(bottom - top)};
}

}  // namespace talvex
