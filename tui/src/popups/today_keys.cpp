/*
 * Opens, closes and feeds the pop-up. Opening switches the view's mode and starts a detached
 * worker, which sends one summary through a channel; collect_today polls that channel and moves
 * the summary into the pop-up. Session::today_rx is held while a load is pending, and closing
 * drops it, so a late summary is discarded.
 */
#include "popups/today_keys.h"

#include <chrono>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "popups/today_popup.h"

namespace talvex {

void open_today(Session& session, View& view) {
  const std::string account =
      session.state().current_account_id().value_or(session.config.account.id.value_or(""));
  view.mode = TodayPopup{};
  auto [sender, receiver] = channel<TodaySummary>();
  session.today_rx = std::move(receiver);
  const auto path = session.journal_path.empty() ? default_order_db_path() : session.journal_path;
  try {
    // The worker is detached and may outlive this call, so it owns copies of the path and account
    // and touches neither session nor view.
    std::thread([path, account, sender = std::move(sender)] {
      (void)sender.send(load_today_summary(path, account, std::chrono::system_clock::now()));
    }).detach();
  } catch (const std::system_error& error) {
    session.today_rx.reset();
    TodaySummary failed;
    failed.account_id = account;
    failed.notice = fmt::format("Journal error: {}", error.what());
    std::get<TodayPopup>(view.mode).summary = std::move(failed);
  }
}

void today_key(Session& session, View& view, const term::KeyEvent& key) {
  const term::KeyCode& code = key.code;
  if (code == term::Key::Esc || code.is_char('h')) {
    session.today_rx.reset();
    view.mode = Dashboard{};
  } else if (code == term::Key::Up || code.is_char('k')) {
    scroll_today_popup(std::get<TodayPopup>(view.mode).scroll, -1);
  } else if (code == term::Key::Down || code.is_char('j')) {
    scroll_today_popup(std::get<TodayPopup>(view.mode).scroll, 1);
  }
}

bool collect_today(Session& session, View& view) {
  if (!session.today_rx) return false;
  auto summary = session.today_rx->try_recv();
  // Empty means the worker is still busy. Any other error ends the wait too: the receiver is
  // dropped and the pop-up's summary stays as it was.
  if (!summary && summary.error() == RecvError::Empty) return false;
  session.today_rx.reset();
  if (auto* today = std::get_if<TodayPopup>(&view.mode); today && summary) today->summary = std::move(*summary);
  return true;
}

}  // namespace talvex
