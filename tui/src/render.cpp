/*
 * Draws the complete screen from the App: header, account figures, quote line, positions, orders
 * and footer from top to bottom, then the open pop-up over them. Drawing reads the application's
 * data and hands the two tables their own selection state. The number formats, the pop-up
 * placement and the frame helper are shared by several parts. The realized P&L calculation also
 * lives here; it matches closing orders with opening ones, oldest first, and returns figures under
 * the same order keys by which the order rows look theirs up.
 */
#include "render.h"

#include <algorithm>
#include <cmath>
#include <deque>

#include <fmt/format.h>

#include "app.h"
#include "ui/block.h"
#include "ui/clear.h"
#include "ui/layout.h"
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

constexpr std::string_view kHelpDisconnected = " c:connect  Esc:config  q:quit";
constexpr std::string_view kHelpConnecting = " connecting…  q:quit";
constexpr std::string_view kHelpConnected =
    " ↑↓/jk:select  Tab:focus  b:buy  s:sell  x:close/cancel  a:accounts  r:refresh  Esc:config  q:quit";

const Style kHighlight = ui::fg_bg(Color::White, Color::Blue).bold();
const Style kHeaderCell = ui::fg(Color::Yellow).bold();

// "{:.2}" / "{:.1}" of a figure; NaN is spelled as the rest of the system
// spells it.
std::string decimals(double value, int places) {
  if (std::isnan(value)) return "NaN";
  return fmt::format("{:.{}f}", value, places);
}

// The returned view points into the account, or its id when there is no code, so it must not
// outlive the account.
std::string_view account_label(const Account& account) {
  return account.account_code ? std::string_view(*account.account_code) : std::string_view(account.id);
}

// An account that does not say whether it is paper money is labelled LIVE.
std::string_view account_kind(const Account& account) {
  return account.paper_money == true ? "PAPER" : "LIVE";
}

// ---------------------------------------------------------------------------
// Header, account figures, quote line.

Span connection_badge(const App& app) {
  // The order of the checks decides: a connection attempt hides any other condition, and a lost
  // stream matters only while there is a handle.
  if (app.connecting) return Span(" CONNECTING… ", ui::fg_bg(Color::Black, Color::Yellow).bold());
  if (app.handle && app.stream_lost) return Span(" STREAM LOST ", ui::fg_bg(Color::White, Color::Red).bold());
  if (app.handle) return Span(" CONNECTED ", ui::fg_bg(Color::Black, Color::Green).bold());
  return Span(" DISCONNECTED ", ui::fg_bg(Color::White, Color::Red).bold());
}

std::string header_account_text(const App& app) {
  const auto& current = app.state.current_account;
  // Connected but without an account yet, the text stays empty; the hint to connect would be wrong
  // there.
  if (!current) return app.handle ? "" : "  press c to connect";
  const size_t count = app.state.accounts.size();
  // The hint for switching appears from two accounts on.
  const std::string more = count >= 2 ? fmt::format("  ({} accounts — a:switch)", count) : "";
  return fmt::format("  {}  {}{}", account_label(*current), account_kind(*current), more);
}

Line header_line(const App& app) {
  // Once connected, the name is that of the live connection; before that it is taken from the
  // configuration.
  const std::string broker = app.handle ? app.broker_name : std::string(configured_broker_label(app.config));
  return Line(std::vector<Span>{
      Span(fmt::format(" {} ", broker), ui::fg_bg(Color::Black, Color::Cyan).bold()),
      Span(header_account_text(app), ui::fg(Color::White)),
      Span("  "),
      connection_badge(app),
  });
}

void render_account_box(ui::Buffer& buffer, ui::Rect area, const App& app) {
  // Before the first metrics arrive, a default set stands in, so the box keeps its shape. A figure
  // without a value is drawn as "--".
  const AccountMetrics metrics = app.state.metrics.value_or(AccountMetrics{});
  const Style label = ui::fg(Color::Gray);
  auto white = [](std::optional<double> value) { return Span(fmt(value), ui::fg(Color::White).bold()); };
  auto colored = [](std::optional<double> value) {
    auto [text, color] = fmt_colored(value);
    return Span(std::move(text), ui::fg(color).bold());
  };
  // Two lines plus the borders fill exactly the four rows that render reserves for this box.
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

std::string hotkey_action_label(const HotkeyBinding& binding) {
  // A binding without a quantity is shown as one share, as in "buy×1".
  const int64_t quantity = saturating_int(binding.quantity.value_or(1.0));
  if (binding.action == "limit_buy") return fmt::format("buy×{}", quantity);
  if (binding.action == "limit_sell") return fmt::format("sell×{}", quantity);
  if (binding.action == "close_half") return "½close";
  if (binding.action == "close_position") return "close";
  // An action without a short form is shown under its configured name.
  return binding.action;
}

// Appends the prices to spans the caller has begun. Each piece ends with two blanks, so whatever
// follows is already set apart.
void append_quote_spans(std::vector<Span>& spans, const App& app, const std::string& symbol) {
  const auto found = app.state.quotes.find(symbol);
  if (found == app.state.quotes.end()) {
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
    // A quote may be partial: a missing price is left out together with its label.
    if (!value) continue;
    spans.emplace_back(std::string(label), ui::fg(Color::DarkGray));
    spans.emplace_back(decimals(*value, 2), style);
    spans.emplace_back("  ");
  }
}

Line quote_line(const App& app) {
  // Without an active symbol the hint takes the whole line, and the hotkeys are not listed.
  if (!app.active_symbol) {
    return Line("  navigate to a position or order — that symbol becomes active for hotkeys",
                ui::fg(Color::DarkGray));
  }
  std::vector<Span> spans{Span("  "), Span(*app.active_symbol, ui::fg(Color::White).bold()), Span("  ")};
  append_quote_spans(spans, app, *app.active_symbol);
  if (!app.config.hotkeys.empty()) {
    spans.emplace_back("│  ", ui::fg(Color::DarkGray));
    bool first = true;
    for (const auto& binding : app.config.hotkeys) {
      if (!first) spans.emplace_back("  ", ui::fg(Color::DarkGray));
      first = false;
      // For example, the key "Ctrl+b" with limit_buy and a quantity of 100 reads "C-b:buy×100".
      spans.emplace_back(fmt::format("{}:{}", hotkey_label(binding.key), hotkey_action_label(binding)),
                         ui::fg(Color::Cyan));
    }
  }
  return Line(std::move(spans));
}

// ---------------------------------------------------------------------------
// Tables.

ui::Block table_block(std::string_view name, size_t count, bool focused) {
  // The focused table names the key that leaves it, as in " Positions (3) — Tab:switch ".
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

void render_positions(ui::Buffer& buffer, ui::Rect area, App& app) {
  const bool focused = !app.orders_focus;
  const Style white = ui::fg(Color::White);
  auto position_row = [&](const Position& position) {
    // The symbol falls back to the code in the position key, and to "?" when neither is present.
    std::string symbol = "?";
    if (position.symbol) {
      symbol = *position.symbol;
    } else if (position.positionKey && position.positionKey->positionCode) {
      symbol = *position.positionKey->positionCode;
    }
    // A missing quantity is treated as 0, which also removes the close hint below.
    const double quantity = position.quantity.value_or(0.0);
    // Marks the row whose symbol the quote line is showing. With no active symbol the comparison
    // is false for every row.
    const Color symbol_color = symbol == app.active_symbol ? Color::Cyan : Color::White;
    return ui::Row(std::vector<ui::TableCell>{
        ui::TableCell(symbol, ui::fg(symbol_color).bold()),
        ui::TableCell(decimals(quantity, 1), ui::fg(quantity >= 0 ? Color::Green : Color::Red).bold()),
        ui::TableCell(fmt(position.cost), white),
        ui::TableCell(fmt(position.costBasis), white),
        ui::TableCell(quantity != 0 && focused ? "x:close" : "", ui::fg(Color::Gray)),
    });
  };
  ui::Table table({}, percentages({28, 15, 20, 22, 15}));
  table.row_count = app.state.positions.size();
  // Rows are built by index when the table asks for them. The lambdas refer to locals of this
  // function, so the table must not be kept beyond it.
  table.row_at = [&](size_t i) { return position_row(app.state.positions[i]); };
  table.header = header_row({"Symbol", "Qty", "Cost", "Cost Basis", ""});
  table.highlight_style = kHighlight;
  table.block = table_block("Positions", app.state.positions.size(), focused);
  // Drawing uses the stored table state, which is why the App is not const here.
  table.render(area, buffer, app.positions_table);
}

// Builds one order's row. The P&L is looked up by order key in the map passed in, and an order
// without an entry there leaves the cell empty.
ui::Row order_row(const Order& order, const std::map<std::string, double>& pnl, bool focused) {
  const auto text = [](const std::optional<std::string>& value) { return value.value_or("?"); };
  // An order without a status counts as still open and keeps its cancel hint while the table has
  // focus.
  const bool final = order.status && is_final_status(*order.status);

  std::string pnl_text;
  Color pnl_color = Color::Gray;
  if (const auto key = order_key(order)) {
    if (const auto found = pnl.find(*key); found != pnl.end()) {
      // The plus is added by hand since the number format writes only a minus. Zero becomes
      // "+0.00" in Green, which differs from the empty cell of an order that has no figure.
      pnl_text =
          found->second >= 0 ? fmt::format("+{}", decimals(found->second, 2)) : decimals(found->second, 2);
      pnl_color = found->second >= 0 ? Color::Green : Color::Red;
    }
  }
  // The sign is dropped because the side column already gives the direction.
  const std::string quantity = decimals(std::abs(order.quantity.value_or(0.0)), 1);
  const std::string hint = !final && focused ? "x:cancel" : "";

  // Finished orders are greyed as a whole through the row's style. Their cells are plain text
  // without a colour of their own, except the P&L, which stays Green or Red.
  if (final) {
    return ui::Row(std::vector<ui::TableCell>{text(order.instrument), text(order.side), text(order.type),
                                              quantity, fmt(order.limitPrice), fmt(order.averagePrice),
                                              ui::TableCell(pnl_text, ui::fg(pnl_color)), text(order.status),
                                              display_time(order), hint},
                   ui::fg(Color::Gray));
  }
  const Style white = ui::fg(Color::White);
  const Color side_color = order.side == "BUY" ? Color::Green : Color::Red;
  return ui::Row(std::vector<ui::TableCell>{
      ui::TableCell(text(order.instrument), white),
      ui::TableCell(text(order.side), ui::fg(side_color).bold()),
      ui::TableCell(text(order.type), white),
      ui::TableCell(quantity, white),
      ui::TableCell(fmt(order.limitPrice), white),
      ui::TableCell(fmt(order.averagePrice), white),
      ui::TableCell(pnl_text, ui::fg(pnl_color)),
      ui::TableCell(text(order.status), ui::fg(Color::Cyan)),
      ui::TableCell(display_time(order), white),
      ui::TableCell(hint, ui::fg(Color::Gray)),
  });
}

void render_orders(ui::Buffer& buffer, ui::Rect area, App& app) {
  const bool focused = app.orders_focus;
  const auto& orders = app.session_orders.newest_first();
  // Fetched once for the table, then every row picks its own figure from it.
  const auto& pnl = app.session_orders.realized();
  ui::Table table({}, percentages({10, 7, 7, 7, 8, 8, 9, 12, 12, 10}));
  table.row_count = orders.size();
  table.row_at = [&](size_t i) { return order_row(*orders[i], pnl, focused); };
  table.header = header_row({"Symbol", "Side", "Type", "Qty", "Limit", "Fill", "P&L", "Status", "Time", ""});
  table.highlight_style = kHighlight;
  table.block = table_block("Orders", orders.size(), focused);
  table.render(area, buffer, app.orders_table);
}

// ---------------------------------------------------------------------------
// Footer and pop-ups.

void render_footer(ui::Buffer& buffer, ui::Rect area, const App& app) {
  std::string_view help = kHelpDisconnected;
  // Checks in the same order as the connection badge, so the two agree while a connection is being
  // made.
  if (app.connecting) {
    help = kHelpConnecting;
  } else if (app.handle) {
    help = kHelpConnected;
  }
  Line line;
  if (app.status.empty()) {
    line = Line(std::string(help), ui::fg(Color::Gray));
  } else {
    // A status brings its own spacing, so the help text's leading blank is cut. This relies on
    // each help text having a character other than a blank; otherwise the search finds nothing and
    // substr throws.
    const std::string_view trimmed = help.substr(help.find_first_not_of(' '));
    line = Line(std::vector<Span>{
        Span(fmt::format(" {} ", app.status), ui::fg_bg(Color::White, Color::DarkGray)),
        Span(fmt::format("  {}", trimmed), ui::fg(Color::Gray)),
    });
  }
  ui::render_line(line, area, ui::Alignment::Left, buffer);
  // Shares the row with the help and is drawn after it, so on a narrow screen the version covers
  // the end of the help.
  ui::render_line(Line(fmt::format("v{} ", TALVEX_VERSION_TEXT), ui::fg(Color::DarkGray)), area,
                  ui::Alignment::Right, buffer);
}

// Blanks `area`, frames it in Cyan with `title` and returns the inside.
ui::Rect popup_frame(ui::Buffer& buffer, ui::Rect area, std::string_view title) {
  // The block draws the border, so without this step the tables underneath would show through
  // inside the pop-up.
  ui::Clear{}.render(area, buffer);
  auto block =
      ui::Block::bordered().with_title(Line(std::string(title))).with_border_style(ui::fg(Color::Cyan));
  block.render(area, buffer);
  return block.inner(area);
}

void render_account_picker(ui::Buffer& buffer, ui::Rect area, const App& app) {
  const auto& accounts = app.state.accounts;
  // The four extra rows are two borders, the help line and a blank one: 3 accounts give a height
  // of 7. The cap keeps the cast from wrapping.
  const auto height = static_cast<uint16_t>(std::min<size_t>(accounts.size() + 4, UINT16_MAX));
  const ui::Rect inner = popup_frame(buffer, popup_rect(50, height, area), " Switch Account ");
  // Also protects the next line, where a height of 0 would wrap to 65535 rows.
  if (inner.is_empty()) return;
  const uint16_t list_rows = inner.height - 1;
  const std::optional<std::string> current = app.state.current_account_id();
  for (uint16_t row = 0; row < list_rows && row < accounts.size(); ++row) {
    const Account& account = accounts[row];
    const bool is_current = account.id == current;
    Style style = ui::fg(Color::White);
    // The cursor's colours take precedence over the bold of the current account, which stays
    // recognizable by its dot.
    if (row == app.account_index) {
      style = ui::fg_bg(Color::Black, Color::Cyan).bold();
    } else if (is_current) {
      style = style.bold();
    }
    const ui::Rect line_area{inner.x, static_cast<uint16_t>(inner.y + row), inner.width, 1};
    // Styles the full width first, so the cursor bar reaches past the end of the text.
    buffer.set_style(line_area, style);
    const std::string text = fmt::format("{}{} · {} · {}", is_current ? "● " : "  ", account.id,
                                         account_label(account), account_kind(account));
    ui::render_line(Line(text, style), line_area, ui::Alignment::Left, buffer);
  }
  const ui::Rect help_area{inner.x, static_cast<uint16_t>(inner.y + list_rows), inner.width, 1};
  ui::render_line(Line(" ↑↓:select  Enter:switch  Esc:cancel", ui::fg(Color::Gray)), help_area,
                  ui::Alignment::Left, buffer);
}

void render_popup(ui::Buffer& buffer, ui::Rect area, const App& app) {
  switch (app.mode) {
    case AppMode::Normal:
      return;
    case AppMode::PickAccount:
      render_account_picker(buffer, area, app);
      return;
    case AppMode::EditConfig:
      render_config_editor(buffer, popup_frame(buffer, popup_rect(66, 16, area), " Configuration "), app);
      return;
    case AppMode::EnterOrder: {
      // Leaves two columns free on each side up to a width of 86: a screen of 80 gives 76, one of
      // 120 gives 86. Below 4 columns the width is 0, as a negative number would become a huge one
      // in the cast.
      const auto width = static_cast<uint16_t>(std::min(area.width < 4 ? 0 : area.width - 4, 86));
      render_order_entry(buffer, popup_frame(buffer, popup_rect(width, 8, area), " Order Entry "), app);
      return;
    }
  }
}

}  // namespace

std::string fmt(std::optional<double> value) {
  return value ? decimals(*value, 2) : "--";
}

// Pairs the text of fmt with its colour. Zero is Green, and a missing value is DarkGray so that it
// does not read as a result.
std::pair<std::string, ui::Color> fmt_colored(std::optional<double> value) {
  if (!value) return {"--", Color::DarkGray};
  return {decimals(*value, 2), *value >= 0 ? Color::Green : Color::Red};
}

// Centres a box in the area. Shrinking it to the area first keeps the subtractions from going
// negative. A width of 50 in 80 columns starts 15 columns in; when the rest is odd, the spare
// column falls on the right.
ui::Rect popup_rect(uint16_t width, uint16_t height, ui::Rect area) {
  width = std::min(width, area.width);
  height = std::min(height, area.height);
  return ui::Rect{static_cast<uint16_t>(area.x + (area.width - width) / 2),
                  static_cast<uint16_t>(area.y + (area.height - height) / 2), width, height};
}

// Shortens modifier names wherever they occur, matching case exactly: "Ctrl+Shift+b" becomes
// "C-S-b".
std::string hotkey_label(std::string_view key_text) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kShortForms = {{
      {"Shift+", "S-"},
      {"Alt+", "M-"},
      {"Ctrl+", "C-"},
  }};
  std::string label(key_text);
  for (const auto& [from, to] : kShortForms) {
    // The search resumes behind the inserted text, so a replacement is not scanned again.
    for (size_t at = label.find(from); at != std::string::npos; at = label.find(from, at + to.size())) {
      label.replace(at, from.size(), to);
    }
  }
  return label;
}

// Prefers the transaction time over the issue time. From 19 characters on, it cuts out the eight
// that start at index 11: "2026-01-02T15:04:05" gives "15:04:05". A shorter text is returned
// whole.
std::string display_time(const Order& order) {
  const auto& time = order.transactionTime ? order.transactionTime : order.issueTime;
  if (!time) return "--";
  return time->size() >= 19 ? time->substr(11, 8) : *time;
}

// The pointers refer to the caller's rows and are needed only during the call; the result holds
// its own keys and figures.
std::map<std::string, double> realized_pnl(const std::vector<Order>& rows) {
  std::vector<const Order*> pointers;
  pointers.reserve(rows.size());
  for (const Order& order : rows) pointers.push_back(&order);
  return realized_pnl(pointers);
}

// Computes the profit of each closing order in two passes, first queueing opening fills per
// instrument, then using them up from the oldest. With lots of 100 at 10.00 and 50 at 11.00,
// selling 120 at 12.00 realizes 100 × 2 + 20 × 1 = 220 and leaves 30 at 11.00 for the next close.
std::map<std::string, double> realized_pnl(const std::vector<const Order*>& rows) {
  // One opening fill: its average price and the part of it not yet closed.
  struct Lot {
    double price;
    double size;
  };
  auto oldest_first = rows;
  // Sorts a copy, leaving the caller's order alone. The stable sort keeps orders with equal time
  // keys in the sequence given, so the matching is repeatable.
  std::ranges::stable_sort(oldest_first, std::ranges::less{},
                           [](const Order* order) { return order_time_key(*order); });
  // The first leg speaks for the order. Without legs the effect is empty, and both passes skip the
  // order.
  auto effect = [](const Order& order) -> std::optional<std::string> {
    if (!order.legs || order.legs->empty()) return std::nullopt;
    return order.legs->front().positionEffect;
  };
  auto is_final = [](const Order& order) { return order.status && is_final_status(*order.status); };

  // An instrument keeps its entry once it received a lot, even when every
  // lot has been used up: its closing orders then realize 0.
  std::map<std::string, std::deque<Lot>> lots;
  for (const Order* row : oldest_first) {
    const Order& order = *row;
    if (effect(order) != "OPENING" || !is_final(order) || !order.averagePrice || !order.filledQuantity ||
        *order.filledQuantity == 0 || !order.instrument || order.instrument->empty()) {
      continue;
    }
    lots[*order.instrument].push_back(Lot{*order.averagePrice, std::abs(*order.filledQuantity)});
  }

  std::map<std::string, double> realized;
  for (const Order* row : oldest_first) {
    const Order& order = *row;
    const double filled = std::abs(order.filledQuantity.value_or(0.0));
    // Written as a negated comparison so that NaN is rejected along with zero.
    if (effect(order) != "CLOSING" || !is_final(order) || !order.averagePrice || !(filled > 0)) continue;
    const auto key = order_key(order);
    if (!key || key->empty() || !order.instrument) continue;
    const auto found = lots.find(*order.instrument);
    // An instrument with no opening fill gives no entry at all, so its P&L stays blank instead of
    // claiming 0.
    if (found == lots.end()) continue;
    auto& queue = found->second;
    const double closing_price = *order.averagePrice;
    double remaining = filled;
    double pnl = 0;
    // Ends when the order is used up or the lots run out. Closing 150 against lots of 100 counts
    // 100; the other 50 add nothing.
    while (remaining > 0 && !queue.empty()) {
      Lot& lot = queue.front();
      const double matched = std::min(remaining, lot.size);
      // Buying back closes a short position and gains when the price fell: 10 sold at 50 and
      // covered at 45 make 50.
      pnl +=
          order.side == "BUY" ? matched * (lot.price - closing_price) : matched * (closing_price - lot.price);
      lot.size -= matched;
      remaining -= matched;
      // Repeated subtraction can leave a tiny rest, which is treated as nothing. Removing used-up
      // lots also keeps the loop moving, as a lot of size 0 would match 0 forever.
      if (lot.size < 0.0001) queue.pop_front();
    }
    // If two rows share an order key, the later one replaces the figure.
    realized.insert_or_assign(*key, pnl);
  }
  return realized;
}

// Draws one frame. The fixed parts take 1 + 4 + 1 + 1 = 7 rows and the tables share the rest 40 to
// 60, so a screen of 24 rows leaves them 17.
void render(ui::Buffer& buffer, ui::Rect area, App& app) {
  const auto parts = ui::Layout::vertical({Constraint::length(1), Constraint::length(4),
                                           Constraint::length(1), Constraint::min(6), Constraint::length(1)})
                         .split(area);
  const auto tables =
      ui::Layout::vertical({Constraint::percentage(40), Constraint::percentage(60)}).split(parts[3]);

  ui::render_line(header_line(app), parts[0], ui::Alignment::Left, buffer);
  render_account_box(buffer, parts[1], app);
  ui::render_line(quote_line(app), parts[2], ui::Alignment::Left, buffer);
  render_positions(buffer, tables[0], app);
  render_orders(buffer, tables[1], app);
  render_footer(buffer, parts[4], app);
  // Must come last and gets the whole area, because the pop-up is painted over the finished
  // screen.
  render_popup(buffer, area, app);
}

}  // namespace talvex
