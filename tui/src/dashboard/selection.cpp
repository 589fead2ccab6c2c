/*
 * Ties the selected row of the orders, positions and watchlist tables to a key, so that the
 * selection stays with its item when rows change. An adapter for each table turns row numbers into
 * keys and back, and two shared routines work through that interface: one records the key under
 * the selection, the other finds that key again and moves the selection to it. The anchors in the
 * view carry row and key between the two steps, so the first must run before the rows change and
 * the second after.
 */
#include "dashboard/selection.h"

#include <algorithm>
#include <vector>

namespace talvex {
namespace {

// The rows of one table, as keys.
class Rows {
 public:
  virtual ~Rows() = default;
  virtual size_t size() const = 0;
  virtual std::optional<std::string> key_at(size_t row) const = 0;
  virtual std::optional<size_t> row_of(const std::string& key) const = 0;
};

class OrderRows final : public Rows {
 public:
  // Keeps a reference, not a copy, so an adapter sees the rows as they are now and must not
  // outlive them.
  explicit OrderRows(const SessionOrders& orders) : orders_(orders) {}
  size_t size() const override { return orders_.size(); }
  std::optional<std::string> key_at(size_t row) const override {
    const auto& rows = orders_.newest_first();
    return row < rows.size() ? order_key(*rows[row]) : std::nullopt;
  }
  std::optional<size_t> row_of(const std::string& key) const override { return orders_.row_of(key); }

 private:
  const SessionOrders& orders_;
};

class PositionRows final : public Rows {
 public:
  explicit PositionRows(const std::vector<Position>& positions) : positions_(positions) {}
  size_t size() const override { return positions_.size(); }
  std::optional<std::string> key_at(size_t row) const override {
    return row < positions_.size() ? position_identity(positions_[row]) : std::nullopt;
  }
  std::optional<size_t> row_of(const std::string& key) const override {
    for (size_t row = 0; row < positions_.size(); ++row) {
      // An identity can be empty, which equals no key; of two positions with the same identity the
      // upper one is found.
      if (position_identity(positions_[row]) == key) return row;
    }
    return std::nullopt;
  }

 private:
  const std::vector<Position>& positions_;
};

class WatchlistRows final : public Rows {
 public:
  explicit WatchlistRows(const std::vector<std::string>& symbols) : symbols_(symbols) {}
  size_t size() const override { return symbols_.size(); }
  std::optional<std::string> key_at(size_t row) const override {
    return row < symbols_.size() ? std::optional(symbols_[row]) : std::nullopt;
  }
  std::optional<size_t> row_of(const std::string& key) const override {
    const auto found = std::ranges::find(symbols_, key);
    if (found == symbols_.end()) return std::nullopt;
    return static_cast<size_t>(found - symbols_.begin());
  }

 private:
  const std::vector<std::string>& symbols_;
};

void anchor(const ui::TableState& table, SelectionAnchor& anchor, const Rows& rows) {
  // The selection has not moved since the last placement, so the recorded key stands; reading the
  // row again could pick up another item.
  if (table.selected == anchor.row && anchor.key) return;
  anchor.row = table.selected;
  anchor.key = table.selected ? rows.key_at(*table.selected) : std::nullopt;
}

void place(ui::TableState& table, SelectionAnchor& anchor, const Rows& rows) {
  // Searches only when the selected row holds another key. With a watchlist A, B, A and row 2
  // selected, a search would jump to row 0.
  if (table.selected && anchor.key && rows.key_at(*table.selected) != anchor.key) {
    if (const auto row = rows.row_of(*anchor.key)) table.selected = *row;
  }
  // A missing item leaves the row number as it is, so the next item slides under it; only a number
  // past the end is pulled back, row 4 of 3 rows to row 2.
  if (table.selected && *table.selected >= rows.size()) {
    if (rows.size() == 0) {
      table.selected.reset();
      table.offset = 0;
    } else {
      table.selected = rows.size() - 1;
    }
  }
  // Anchors whatever is selected now, so an item that went away does not pull the selection back
  // when it returns.
  anchor.row = table.selected;
  anchor.key = table.selected ? rows.key_at(*table.selected) : std::nullopt;
}

}  // namespace

std::optional<std::string> position_identity(const Position& position) {
  if (position.uid) return position.uid;
  if (position.positionKey && position.positionKey->positionCode) return position.positionKey->positionCode;
  return position.symbol;
}

void anchor_selections(const Session& session, View& view) {
  anchor(view.orders_table, view.orders_anchor, OrderRows(session.orders()));
  anchor(view.positions_table, view.positions_anchor, PositionRows(session.state().positions));
  anchor(view.watchlist_table, view.watchlist_anchor, WatchlistRows(session.config.watchlist.symbols));
}

void place_selections(const Session& session, View& view) {
  place(view.orders_table, view.orders_anchor, OrderRows(session.orders()));
  place(view.positions_table, view.positions_anchor, PositionRows(session.state().positions));
  place(view.watchlist_table, view.watchlist_anchor, WatchlistRows(session.config.watchlist.symbols));
  // An emptied watchlist has no panel to hold the focus.
  if (view.watchlist_focus && session.config.watchlist.symbols.empty()) view.watchlist_focus = false;
}

}  // namespace talvex
