/*
 * Moves a cursor over the session's accounts and switches the broker to the chosen one. The cursor
 * lives inside view.mode, so closing the pop-up discards it. Enter runs the live-account guard
 * first, then hands the broker call to start_action; the function that call returns later updates
 * the session and view, and only then requests order history and the watchlist.
 */
#include "popups/account_picker.h"

#include <algorithm>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "actions/actions.h"
#include "actions/watchlist.h"
#include "journal/trading_day.h"
#include "log/debug_log.h"
#include "popups/popup.h"
#include "screen/format.h"
#include "talvex/account_guard.h"
#include "ui/line.h"
#include "ui/paragraph.h"
#include "ui/text.h"

namespace talvex {
namespace {

using ui::Color;
using ui::Line;
using ui::Style;

// Asks for the day's orders of the account just switched to; its answers
// arrive as events.
void request_history(Session& session, View& view) {
  auto call = [](const BrokerHandle& handle) -> ActionOutcome {
    auto [from, to] = today_order_range_ms();
    // A failure goes to the debug log alone; the status line keeps the switch message.
    if (auto history = handle.request_order_history(from, to); !history) {
      debug_write(fmt::format("request_order_history after switch failed: {}", history.error()));
    }
    return nullptr;
  };
  start_action(session, view, BrokerAction{false, std::move(call)});
}

void switch_to_picked_account(Session& session, View& view, size_t index) {
  // The bounds check covers an empty list and a cursor left past the end of a list that has become
  // shorter.
  if (!session.handle() || index >= session.state().accounts.size()) return;
  const Account account = session.state().accounts[index];
  // The guard comes before any change, so a blocked account leaves the picker open and the broker
  // untouched.
  if (!check_live_account_guard(account, session.config.account.allow_live)) {
    view.status = fmt::format("Blocked: {} is a live account (enable allow_live to trade live)", account.id);
    return;
  }
  view.mode = Dashboard{};
  view.status = fmt::format("Switching to {} …", account.id);
  // The id is captured by value because the call outlives this function and its copy of the
  // account.
  auto call = [id = account.id](const BrokerHandle& handle) -> ActionOutcome {
    auto switched = handle.switch_account(id);
    // Session and view come in as arguments when the result is applied, so the broker call itself
    // touches neither.
    return [switched = std::move(switched), id](Session& session, View& view) {
      if (!switched) {
        // A switch that did not take effect leaves the header and every
        // later order on the previous account.
        view.status = failure_status("Switch error: ", switched.error());
        return;
      }
      // Follow the switch at once: not every broker reports it, and the old
      // account's orders must not flow back in before it does. The history
      // is asked for only now, so none of its answers comes before.
      session.connection->state.apply(AccountSwitched{id});
      session.connection->orders.clear();
      view.status = fmt::format("Switching to {}", id);
      request_history(session, view);
      subscribe_watchlist(session, view);
    };
  };
  start_action(session, view, BrokerAction{false, std::move(call)});
}

}  // namespace

void account_picker_key(Session& session, View& view, const term::KeyEvent& key) {
  // This reference points into view.mode: once Dashboard{} is assigned it must not be used again.
  // The switch function takes the index by value for that reason.
  size_t& index = std::get<AccountPicker>(view.mode).index;
  const size_t count = session.state().accounts.size();
  const term::KeyCode& code = key.code;
  if (code == term::Key::Esc || code.is_char('q')) {
    view.mode = Dashboard{};
  } else if (code == term::Key::Up || code.is_char('k')) {
    // Wraps upwards: with 3 accounts, 0 goes to 3 - 1 = 2, and 2 goes to 1. The count check keeps
    // an empty list from wrapping below zero.
    if (count > 0) index = (index == 0 ? count : index) - 1;
  } else if (code == term::Key::Down || code.is_char('j')) {
    // With 3 accounts, 2 goes to 3 % 3 = 0; an empty list would divide by zero.
    if (count > 0) index = (index + 1) % count;
  } else if (code == term::Key::Enter) {
    switch_to_picked_account(session, view, index);
  }
}

void render_account_picker(ui::Buffer& buffer, ui::Rect area, const Session& session,
                           const AccountPicker& picker) {
  const auto& accounts = session.state().accounts;
  // Capped before the cast, so a huge list cannot wrap round to a small height.
  const auto height = static_cast<uint16_t>(std::min<size_t>(accounts.size() + 4, UINT16_MAX));
  const ui::Rect inner = popup_frame(buffer, popup_rect(50, height, area), " Switch Account ");
  if (inner.is_empty()) return;
  // The last inner row is kept for the help text. The empty check above matters here, since a
  // height of 0 minus 1 would become 65535.
  const uint16_t list_rows = inner.height - 1;
  const std::optional<std::string> current = session.state().current_account_id();
  for (uint16_t row = 0; row < list_rows && row < accounts.size(); ++row) {
    const Account& account = accounts[row];
    // With no current account the comparison is false for each row, so no dot is shown.
    const bool is_current = account.id == current;
    Style style = ui::fg(Color::White);
    // The cursor's colours win over the bold of the current account, which still keeps its dot.
    if (row == picker.index) {
      style = ui::fg_bg(Color::Black, Color::Cyan).bold();
    } else if (is_current) {
      style = style.bold();
    }
    const ui::Rect line_area{inner.x, static_cast<uint16_t>(inner.y + row), inner.width, 1};
    // Styles the full width, so the cursor bar reaches past the end of the text.
    buffer.set_style(line_area, style);
    const std::string text = fmt::format("{}{} · {} · {}", is_current ? "● " : "  ", account.id,
                                         account_label(account), account_kind(account));
    ui::render_line(Line(text, style), line_area, ui::Alignment::Left, buffer);
  }
  const ui::Rect help_area{inner.x, static_cast<uint16_t>(inner.y + list_rows), inner.width, 1};
  ui::render_line(Line(" ↑↓:select  Enter:switch  Esc:cancel", ui::fg(Color::Gray)), help_area,
                  ui::Alignment::Left, buffer);
}

}  // namespace talvex
