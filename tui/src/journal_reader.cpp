#include "journal_reader.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "journal_time.h"

namespace talvex {
namespace {

constexpr int kBusyTimeoutMs = 5000;

// A row is written when the terminal sees the order, so it is never logged
// before the order's time; only the local clock running behind the broker's
// can make it look so. Rows logged this long before the first selected day
// are not read at all, which spares decoding the years before it.
constexpr std::chrono::hours kClockSkewMargin{1};

// The newest row per (account, order id): the highest version, then the
// highest row id (a re-sent older version gets a fresh row id, so the row id
// alone could bring an old version back). NULL versions sort last, and a
// row without an order id is its own partition.
constexpr const char* kLatestRows = R"sql(
SELECT id, logged_at, account_id, order_id, instrument, side, order_type, status, tif, quantity,
       limit_price, average_price, filled_quantity, issue_time, transaction_time
FROM (
  SELECT id, logged_at, account_id, order_id, instrument, side, order_type, status, tif, quantity,
         limit_price, average_price, filled_quantity, issue_time, transaction_time,
         ROW_NUMBER() OVER (PARTITION BY account_id, order_id, CASE WHEN order_id IS NULL THEN id END
                            ORDER BY version DESC, id DESC) AS newness
  FROM orders
  WHERE (?1 IS NULL OR account_id = ?1) AND (?2 IS NULL OR instrument = ?2) AND logged_at >= ?3
)
WHERE newness = 1)sql";

enum Column : int {
  kId,
  kLoggedAt,
  kAccountId,
  kOrderId,
  kInstrument,
  kSide,
  kOrderType,
  kStatus,
  kTif,
  kQuantity,
  kLimitPrice,
  kAveragePrice,
  kFilledQuantity,
  kIssueTime,
  kTransactionTime,
};

struct CloseDatabase {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct FinalizeStatement {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Database = std::unique_ptr<sqlite3, CloseDatabase>;
using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

Result<Database> open_read_only(const std::filesystem::path& db_path) {
  std::error_code error;
  if (!std::filesystem::exists(db_path, error)) return fail(Error::io(fmt::format("no journal at {}", db_path.string())));
  sqlite3* raw = nullptr;
  const int opened = sqlite3_open_v2(db_path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  Database db(raw);
  if (opened != SQLITE_OK) {
    return fail(Error::io(fmt::format("cannot open {}: {}", db_path.string(),
                                      db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(opened))));
  }
  sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
  return db;
}

std::optional<std::string> text_column(sqlite3_stmt* row, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row, column));
  if (text == nullptr) return std::nullopt;
  return std::string(text, static_cast<size_t>(sqlite3_column_bytes(row, column)));
}

std::optional<double> real_column(sqlite3_stmt* row, int column) {
  if (sqlite3_column_type(row, column) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_double(row, column);
}

// The first of the row's time texts that reads as a time: transaction time,
// issue time, logged_at.
std::optional<date::sys_seconds> row_time(sqlite3_stmt* row) {
  for (int column : {kTransactionTime, kIssueTime, kLoggedAt}) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row, column));
    if (text == nullptr) continue;
    if (auto time = parse_utc_time(std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(row, column)))))
      return time;
  }
  return std::nullopt;
}

JournalOrder order_from_row(sqlite3_stmt* row, date::sys_seconds time, date::local_seconds new_york_time) {
  JournalOrder order;
  order.row_id = sqlite3_column_int64(row, kId);
  order.account_id = text_column(row, kAccountId);
  order.order_id = text_column(row, kOrderId);
  order.instrument = text_column(row, kInstrument);
  order.side = text_column(row, kSide);
  order.order_type = text_column(row, kOrderType);
  order.status = text_column(row, kStatus);
  order.tif = text_column(row, kTif);
  order.quantity = real_column(row, kQuantity);
  order.limit_price = real_column(row, kLimitPrice);
  order.average_price = real_column(row, kAveragePrice);
  order.filled_quantity = real_column(row, kFilledQuantity);
  order.time = time;
  order.new_york_time = new_york_time;
  return order;
}

// Binds an optional text; absent binds NULL, which the query reads as "any".
int bind_optional(sqlite3_stmt* statement, int index, const std::optional<std::string>& text) {
  if (!text) return sqlite3_bind_null(statement, index);
  return sqlite3_bind_text(statement, index, text->data(), static_cast<int>(text->size()), SQLITE_STATIC);
}

}  // namespace

Result<std::vector<JournalOrder>> read_journal(const std::filesystem::path& db_path, const JournalQuery& query) {
  auto zone = new_york_zone();
  if (!zone) return fail(zone.error());
  auto db = open_read_only(db_path);
  if (!db) return fail(db.error());

  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db->get(), kLatestRows, -1, &raw, nullptr) != SQLITE_OK) {
    return fail(Error::io(
        fmt::format("{} is not an order journal: {}", db_path.string(), sqlite3_errmsg(db->get()))));
  }
  Statement statement(raw);
  const std::string logged_since =
      query.since ? sqlite_time_text(start_of_day(*zone, date::local_days{*query.since}) - kClockSkewMargin) : "";
  bind_optional(statement.get(), 1, query.account_id);
  bind_optional(statement.get(), 2, query.symbol);
  sqlite3_bind_text(statement.get(), 3, logged_since.data(), static_cast<int>(logged_since.size()), SQLITE_STATIC);

  const auto first_day = query.since.transform([](auto day) { return date::local_days{day}; });
  const auto last_day = query.until.transform([](auto day) { return date::local_days{day}; });
  std::vector<JournalOrder> orders;
  int stepped = SQLITE_ROW;
  while ((stepped = sqlite3_step(statement.get())) == SQLITE_ROW) {
    const auto time = row_time(statement.get());
    if (!time) continue;  // not even logged_at reads as a time: not a row this terminal wrote
    const auto new_york_time = date::floor<std::chrono::seconds>((*zone)->to_local(*time));
    const auto day = date::floor<date::days>(new_york_time);
    if ((first_day && day < *first_day) || (last_day && day > *last_day)) continue;
    orders.push_back(order_from_row(statement.get(), *time, new_york_time));
  }
  if (stepped != SQLITE_DONE) {
    return fail(Error::io(fmt::format("reading {} failed: {}", db_path.string(), sqlite3_errmsg(db->get()))));
  }
  std::ranges::sort(orders, {}, [](const JournalOrder& order) { return std::pair(order.time, order.row_id); });
  return orders;
}

std::optional<Side> order_side(const JournalOrder& order) {
  static constexpr std::array<std::pair<std::string_view, Side>, 2> kSides = {{
      {"BUY", Side::Buy},
      {"SELL", Side::Sell},
  }};
  if (order.side) {
    for (const auto& [text, side] : kSides) {
      if (*order.side == text) return side;
    }
  }
  if (!order.quantity || *order.quantity == 0) return std::nullopt;
  return *order.quantity < 0 ? Side::Sell : Side::Buy;
}

std::string side_text(const JournalOrder& order) {
  if (order.side) return *order.side;
  const auto side = order_side(order);
  if (!side) return "";
  return *side == Side::Buy ? "BUY" : "SELL";
}

double filled_amount(const JournalOrder& order) {
  return std::abs(order.filled_quantity.value_or(0.0));
}

}  // namespace talvex
