/*
 * Lets the trader type a symbol, pick from the broker's matches and make it the active one. Each
 * edit sets a due time, and once that has passed the search runs as an action whose outcome fills
 * the suggestions, provided the text has not been edited since. Enter closes the line, switches
 * the active symbol and, for one neither suggested nor quoted, starts a wait that ends in an
 * "Unknown symbol" status if no quote arrives. Both deadlines live in the view, and the earlier
 * one gives the next wake time.
 */
#include "popups/symbol_line.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "actions/actions.h"
#include "log/debug_log.h"
#include "popups/popup.h"
#include "talvex/unicode.h"
#include "ui/clear.h"
#include "ui/line.h"
#include "ui/text.h"

namespace talvex {
namespace {

using ui::Color;
using ui::Line;
using ui::Span;

// The symbol a suggestion stands for: its name (the ticker), else its id.
std::string suggested_symbol(const SymbolSuggest& suggest) {
  return suggest.name.value_or(suggest.id.value_or(""));
}

bool matches_exactly(const std::vector<SymbolSuggest>& suggestions, const std::string& symbol) {
  return std::ranges::any_of(suggestions,
                             [&](const SymbolSuggest& suggest) { return suggested_symbol(suggest) == symbol; });
}

// An edit: the suggestions of the old text no longer apply, and a search
// for the new one is due after the delay.
void edited(SymbolLine& line, SteadyTime now) {
  // The new number marks answers still on their way as old. The choice is an index into the
  // suggestions, so it must go when they do. Each keystroke moves the due time on, so a search
  // waits for a pause in typing; an emptied text cancels it.
  ++line.edit;
  line.suggestions.clear();
  line.chosen.reset();
  line.search_due = line.text.empty() ? std::nullopt : std::optional(now + kSymbolSearchDelay);
}

void make_active(Session& session, View& view, const std::string& symbol, bool known, SteadyTime now) {
  view.mode = Dashboard{};
  // Enter on an empty line just closes it and keeps the active symbol.
  if (symbol.empty() || !session.connection) return;
  debug_write(fmt::format("active symbol → {} (symbol line)", symbol));
  session.connection->active_symbol = symbol;
  const bool quoted = session.state().quotes.contains(symbol);
  // A check left from an earlier symbol is replaced or cleared here too.
  view.symbol_check = known || quoted ? std::nullopt : std::optional(SymbolCheck{symbol, now + kUnknownSymbolWait});
  if (session.handle()) subscribe_quotes(session, view, symbol);
}

}  // namespace

void open_symbol_line(Session& session, View& view) {
  if (!session.handle()) {
    view.status = "Not connected";
    return;
  }
  view.mode = SymbolLine{};
}

void symbol_line_key(Session& session, View& view, const term::KeyEvent& key, SteadyTime now) {
  SymbolLine& line = std::get<SymbolLine>(view.mode);
  const term::KeyCode& code = key.code;
  if (code == term::Key::Esc) {
    view.mode = Dashboard{};
  } else if (code == term::Key::Enter) {
    // Held as its own string, because make_active replaces the mode and with it the line that
    // `line` refers to.
    const std::string symbol = line.chosen ? suggested_symbol(line.suggestions[*line.chosen]) : line.text;
    make_active(session, view, symbol, matches_exactly(line.suggestions, symbol), now);
  } else if (code == term::Key::Up || code == term::Key::Down) {
    if (line.suggestions.empty()) return;
    const size_t count = line.suggestions.size();
    if (!line.chosen) {
      line.chosen = code == term::Key::Up ? count - 1 : 0;
    } else {
      // Up adds count - 1 rather than subtracting 1, which would wrap the unsigned index below
      // zero: of 5, Up from 0 gives 4 and Down from 4 gives 0.
      line.chosen = (*line.chosen + (code == term::Key::Up ? count - 1 : 1)) % count;
    }
  } else if (code == term::Key::Backspace) {
    // Nothing was removed, so this does not count as an edit.
    if (line.text.empty()) return;
    talvex::pop_last_character(line.text);
    edited(line, now);
  } else if (code.is_char() && code.ch > U' ' && code.ch < 0x7F) {
    // Tickers are printable ASCII; letters are kept upper-case.
    line.text.push_back(static_cast<char>(code.ch >= U'a' && code.ch <= U'z' ? code.ch - U'a' + U'A' : code.ch));
    edited(line, now);
  }
}

bool search_symbol_if_due(Session& session, View& view, SteadyTime now) {
  auto* line = std::get_if<SymbolLine>(&view.mode);
  if (!line || !line->search_due || now < *line->search_due || !session.handle()) return false;
  // Cleared before the search starts, so one pause in typing sends one search.
  line->search_due.reset();
  // TWS's matching symbols list every kind of contract; only stocks trade here.
  const bool stocks_only = session.connection->broker == BrokerType::Ibkr;
  // The text and edit number are copied, since the line may change or close before the answer
  // comes; the outcome looks the line up again in the view.
  auto call = [text = line->text, edit = line->edit, stocks_only](const BrokerHandle& handle) -> ActionOutcome {
    auto found = handle.search_symbol(text);
    return [found = std::move(found), edit, stocks_only](Session&, View& view) {
      auto* open = std::get_if<SymbolLine>(&view.mode);
      // An answer to an older text, or to a line closed meanwhile, is dropped.
      if (!open || open->edit != edit) return;
      if (!found) {
        debug_write(fmt::format("symbol search failed: {}", found.error()));
        return;
      }
      open->suggestions.clear();
      for (const SymbolSuggest& suggest : *found) {
        // Counts only the entries kept, so skipped ones do not use up the limit. An entry without
        // a type fails the stock test as well.
        if (open->suggestions.size() == kMaxSuggestions) break;
        if (stocks_only && suggest.type != "Stock") continue;
        if (suggested_symbol(suggest).empty()) continue;
        open->suggestions.push_back(suggest);
      }
      open->chosen.reset();
    };
  };
  start_action(session, view, BrokerAction{false, std::move(call)});
  return true;
}

// True only when the wait ran out and the status was set. A quote for the symbol, or a switch to
// another one, ends the wait silently.
bool check_symbol_known(const Session& session, View& view, SteadyTime now) {
  if (!view.symbol_check) return false;
  const SymbolCheck& check = *view.symbol_check;
  if (session.active_symbol() != check.symbol || session.state().quotes.contains(check.symbol)) {
    view.symbol_check.reset();
    return false;
  }
  if (now < check.deadline) return false;
  // Written before the reset, as `check` refers into the optional being cleared.
  view.status = fmt::format("Unknown symbol {}", check.symbol);
  view.symbol_check.reset();
  return true;
}

// The earlier of the search and unknown-symbol deadlines, or none when neither is pending.
std::optional<SteadyTime> symbol_line_wake(const View& view) {
  std::optional<SteadyTime> wake;
  if (const auto* line = std::get_if<SymbolLine>(&view.mode)) wake = line->search_due;
  if (view.symbol_check && (!wake || view.symbol_check->deadline < *wake)) wake = view.symbol_check->deadline;
  return wake;
}

void render_symbol_line(ui::Buffer& buffer, ui::Rect quote_line, ui::Rect screen, const SymbolLine& line) {
  ui::Clear{}.render(quote_line, buffer);
  ui::render_line(Line(std::vector<Span>{Span("  Symbol: ", ui::fg(Color::Cyan).bold()),
                                         Span(line.text, ui::fg(Color::White).bold()),
                                         Span("█", ui::fg(Color::White)),
                                         Span("   ↑↓:choose  Enter:make active  Esc:back", ui::fg(Color::Gray))}),
                  quote_line, ui::Alignment::Left, buffer);
  if (line.suggestions.empty()) return;
  // Two extra rows for the top and bottom border.
  const auto height = static_cast<uint16_t>(line.suggestions.size() + 2);
  const uint16_t top = quote_line.bottom();
  if (top >= screen.bottom()) return;
  // At most 60 columns, and cut off at the screen's bottom: 5 suggestions want 7 rows, but with 4
  // rows left the box gets 4. The inner maximum keeps a quote line under 2 columns wide from
  // giving a negative width.
  ui::Rect box{static_cast<uint16_t>(quote_line.x + 2), top,
               static_cast<uint16_t>(std::min<int>(60, std::max<int>(0, quote_line.width - 2))),
               static_cast<uint16_t>(std::min<int>(height, screen.bottom() - top))};
  const ui::Rect inner = popup_frame(buffer, box, " Symbols ");
  for (uint16_t row = 0; row < inner.height && row < line.suggestions.size(); ++row) {
    const SymbolSuggest& suggest = line.suggestions[row];
    const bool chosen = line.chosen == row;
    const auto style = chosen ? ui::fg_bg(Color::Black, Color::Cyan).bold() : ui::fg(Color::White);
    const ui::Rect row_area{inner.x, static_cast<uint16_t>(inner.y + row), inner.width, 1};
    // Styles the full row, so the highlight reaches past the end of the text.
    buffer.set_style(row_area, style);
    // Where the broker says where it is listed, that; else its kind.
    const std::string text = fmt::format(" {:<8} {}  {}", suggested_symbol(suggest), suggest.description.value_or(""),
                                         suggest.exchange.value_or(suggest.type.value_or("")));
    ui::render_line(Line(text, style), row_area, ui::Alignment::Left, buffer);
  }
}

}  // namespace talvex
