/*
 * Both edits work on a copy of the configured symbols and hand the whole new list to
 * change_watchlist, along with the status text for the change. The early returns write the status
 * themselves and leave the configuration alone.
 */
#include "dashboard/watchlist_keys.h"

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "actions/watchlist.h"

namespace talvex {

void add_active_to_watchlist(Session& session, View& view) {
  const auto& active = session.active_symbol();
  if (!active) {
    view.status = "No active symbol — navigate to a position or order, or press /";
    return;
  }
  std::vector<std::string> symbols = session.config.watchlist.symbols;
  if (std::ranges::find(symbols, *active) != symbols.end()) {
    view.status = fmt::format("{} is on the watchlist already", *active);
    return;
  }
  symbols.push_back(*active);
  change_watchlist(session, view, std::move(symbols), fmt::format("Added {} to the watchlist", *active));
}

void remove_selected_from_watchlist(Session& session, View& view) {
  std::vector<std::string> symbols = session.config.watchlist.symbols;
  const auto row = view.watchlist_table.selected;
  // The selected row belongs to the table, not to this copy, so it is checked against the list's
  // size before it indexes it; an empty list fails for row 0 too.
  if (!view.watchlist_focus || !row || *row >= symbols.size()) {
    view.status = symbols.empty() ? "The watchlist is empty — + adds the active symbol"
                                  : "Select a watchlist row (Tab) to remove it";
    return;
  }
  // Copied before the erase, which moves later symbols up: taking row 1 from A, B, C leaves C
  // there.
  const std::string removed = symbols[*row];
  symbols.erase(symbols.begin() + static_cast<std::ptrdiff_t>(*row));
  change_watchlist(session, view, std::move(symbols), fmt::format("Removed {} from the watchlist", removed));
}

}  // namespace talvex
