#include "journal/journal_reader.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "journal/journal_time.h"

namespace talvex {
namespace {

constexpr int kBusyTimeoutMs = 5000;

// A time text with a UTC offset shows a wall-clock time less than a day
// away from its instant, so a row whose time is at or after an instant has
// one of its time texts at or after the text of a day before it.
constexpr std::chrono::hours kTextOffsetMargin{24};

// The first row that may belong to the selected days: the lowest row id
// among the rows one of whose time texts is at or after ?1. The journal's
// index on the latest of a row's time texts answers it from the rows of
// those days alone; "+id" keeps SQLite from walking the whole table in row
// order instead. A journal without the index (written by an older writer
// and not opened by a writer since) is scanned whole. The rows' order by
// logged_at is not trusted: the clock that stamps it can step back.
constexpr const char* kFirstRowSince = R"sql(
SELECT min(+id) FROM orders
WHERE max(coalesce(transaction_time, ''), coalesce(issue_time, ''), logged_at) >= ?1)sql";

// The rows of the selected account and symbol from a row id on, newest
// first (the table's own order backwards: no sort).
constexpr const char* kRows = R"sql(
SELECT id, logged_at, account_id, order_id, instrument, side, order_type, status, tif, quantity,
       limit_price, average_price, filled_quantity, issue_time, transaction_time, version
FROM orders
WHERE id >= ?3 AND (?1 IS NULL OR account_id = ?1) AND (?2 IS NULL OR instrument = ?2)
ORDER BY id DESC)sql";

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
  kVersion,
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
  if (!std::filesystem::exists(db_path, error))
    return fail(Error::io(fmt::format("no journal at {}", db_path.string())));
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

// The column's text where the row has it, without a copy; absent for NULL.
std::optional<std::string_view> text_view(sqlite3_stmt* row, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row, column));
  if (text == nullptr) return std::nullopt;
  return std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(row, column)));
}

std::optional<std::string> text_column(sqlite3_stmt* row, int column) {
  return text_view(row, column).transform([](std::string_view text) { return std::string(text); });
}

std::optional<int64_t> integer_column(sqlite3_stmt* row, int column) {
  if (sqlite3_column_type(row, column) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_int64(row, column);
}

std::optional<double> real_column(sqlite3_stmt* row, int column) {
  if (sqlite3_column_type(row, column) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_double(row, column);
}

// The first of the row's time texts that reads as a time: transaction time,
// issue time, logged_at.
std::optional<date::sys_seconds> row_time(sqlite3_stmt* row) {
  for (int column : {kTransactionTime, kIssueTime, kLoggedAt}) {
    const auto text = text_view(row, column);
    if (!text) continue;
    if (auto time = parse_utc_time(*text)) return time;
  }
  return std::nullopt;
}

JournalOrder order_from_row(sqlite3_stmt* row, date::sys_seconds time) {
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
  return order;
}

// The prepared statement; null when the SQL does not fit the file (no
// orders table, not a database), with the reason in sqlite3_errmsg.
Statement prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
  return Statement(statement);
}

// The lowest row id from which on the rows can hold an order of `since` or
// later: every row before it has all its time texts (transaction, issue,
// logged_at) before the text of a day before `since`. Past the last row when
// no row qualifies.
int64_t first_row_since(sqlite3* db, date::sys_seconds since) {
  Statement first = prepare(db, kFirstRowSince);
  if (!first) return 0;  // the main query reports what is wrong with the file
  const std::string bound = sqlite_time_text(since - kTextOffsetMargin);
  sqlite3_bind_text(first.get(), 1, bound.data(), static_cast<int>(bound.size()), SQLITE_STATIC);
  if (sqlite3_step(first.get()) != SQLITE_ROW) return 0;
  if (sqlite3_column_type(first.get(), 0) == SQLITE_NULL) return INT64_MAX;
  return sqlite3_column_int64(first.get(), 0);
}

// Binds an optional text; absent binds NULL, which the query reads as "any".
int bind_optional(sqlite3_stmt* statement, int index, const std::optional<std::string>& text) {
  if (!text) return sqlite3_bind_null(statement, index);
  return sqlite3_bind_text(statement, index, text->data(), static_cast<int>(text->size()), SQLITE_STATIC);
}

// Writes the order id of a row joined to its account (absent or not) into
// `identity`: rows of one order share it. False for a row without an order
// id. Reuses the text's storage: most rows are only looked up.
bool order_identity(sqlite3_stmt* row, std::string& identity) {
  const auto order_id = text_view(row, kOrderId);
  if (!order_id) return false;
  const auto account_id = text_view(row, kAccountId);
  identity.clear();
  identity.push_back(account_id ? '=' : '-');
  identity.append(account_id.value_or(""));
  identity.push_back('\x1f');
  identity.append(*order_id);
  return true;
}

// The time of a row none of whose time texts reads as a time: not a row
// this terminal wrote.
constexpr date::sys_seconds kUntimed = date::sys_seconds::min();

struct IdentityHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// The newest row of every order among the rows `statement` yields, newest
// row first: the highest version wins, and of equal versions the later row
// (a re-sent older version gets a fresh row id, so the row id alone could
// bring an old version back). No version counts lowest; a row without an
// order id stands alone. Only a row that wins so far becomes a record; the
// versions it supersedes are looked up and passed over. Fails when stepping
// fails.
std::optional<std::vector<JournalOrder>> latest_rows(sqlite3_stmt* statement) {
  struct Kept {
    size_t index;
    std::optional<int64_t> version;
  };
  std::unordered_map<std::string, Kept, IdentityHash, std::equal_to<>> kept;
  std::vector<JournalOrder> rows;
  std::string identity;
  int stepped = SQLITE_ROW;
  while ((stepped = sqlite3_step(statement)) == SQLITE_ROW) {
    const auto version = integer_column(statement, kVersion);
    size_t slot = rows.size();
    if (order_identity(statement, identity)) {
      if (auto found = kept.find(std::string_view(identity)); found != kept.end()) {
        // An earlier row replaces the kept one only with a higher version.
        if (!(version > found->second.version)) continue;
        found->second.version = version;
        slot = found->second.index;
      } else {
        kept.emplace(identity, Kept{slot, version});
      }
    }
    JournalOrder order = order_from_row(statement, row_time(statement).value_or(kUntimed));
    if (slot == rows.size()) {
      rows.push_back(std::move(order));
    } else {
      rows[slot] = std::move(order);
    }
  }
  if (stepped != SQLITE_DONE) return std::nullopt;
  return rows;
}

// Sorts by time, then row id, moving each order once: the rows are large,
// and a sort that swaps them moves each many times.
void sort_oldest_first(std::vector<JournalOrder>& orders) {
  std::vector<std::tuple<date::sys_seconds, int64_t, size_t>> keys;
  keys.reserve(orders.size());
  for (size_t i = 0; i < orders.size(); ++i) keys.emplace_back(orders[i].time, orders[i].row_id, i);
  if (std::ranges::is_sorted(keys)) return;
  std::ranges::sort(keys);
  // Position i takes the order from keys[i]; follow each cycle of that
  // permutation with one order held aside.
  std::vector<bool> placed(orders.size());
  for (size_t start = 0; start < orders.size(); ++start) {
    if (placed[start]) continue;
    JournalOrder held = std::move(orders[start]);
    size_t at = start;
    for (size_t from = std::get<2>(keys[at]); from != start; from = std::get<2>(keys[at])) {
      orders[at] = std::move(orders[from]);
      placed[at] = true;
      at = from;
    }
    orders[at] = std::move(held);
    placed[at] = true;
  }
}

}  // namespace

Result<std::vector<JournalOrder>> read_journal(const std::filesystem::path& db_path,
                                               const JournalQuery& query) {
  auto zone = new_york_zone();
  if (!zone) return fail(zone.error());
  auto db = open_read_only(db_path);
  if (!db) return fail(db.error());

  Statement statement = prepare(db->get(), kRows);
  if (!statement) {
    return fail(Error::io(
        fmt::format("{} is not an order journal: {}", db_path.string(), sqlite3_errmsg(db->get()))));
  }
  int64_t first_row = 0;
  if (query.since)
    first_row = first_row_since(db->get(), start_of_day(*zone, date::local_days{*query.since}));
  bind_optional(statement.get(), 1, query.account_id);
  bind_optional(statement.get(), 2, query.symbol);
  sqlite3_bind_int64(statement.get(), 3, first_row);

  auto orders = latest_rows(statement.get());
  if (!orders) {
    return fail(Error::io(fmt::format("reading {} failed: {}", db_path.string(), sqlite3_errmsg(db->get()))));
  }
  const auto first_day = query.since.transform([](auto day) { return date::local_days{day}; });
  const auto last_day = query.until.transform([](auto day) { return date::local_days{day}; });
  for (JournalOrder& order : *orders) {
    if (order.time != kUntimed)
      order.new_york_time = date::floor<std::chrono::seconds>((*zone)->to_local(order.time));
  }
  std::erase_if(*orders, [&](const JournalOrder& order) {
    const auto day = date::floor<date::days>(order.new_york_time);
    return order.time == kUntimed || (first_day && day < *first_day) || (last_day && day > *last_day);
  });
  sort_oldest_first(*orders);
  return std::move(*orders);
}

std::optional<Side> order_side(const JournalOrder& order) {
  if (order.side) {
    if (auto side = parse_side(*order.side)) return side;
  }
  if (!order.quantity || *order.quantity == 0) return std::nullopt;
  return *order.quantity < 0 ? Side::Sell : Side::Buy;
}

std::string side_text(const JournalOrder& order) {
  if (order.side) return *order.side;
  const auto side = order_side(order);
  if (!side) return "";
  return std::string(side_text(*side));
}

double filled_amount(const JournalOrder& order) {
  return std::abs(order.filled_quantity.value_or(0.0));
}

}  // namespace talvex
