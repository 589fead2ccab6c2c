#pragma once
// Reading the order journal back: the latest state of every order the
// terminal journalled, with its time on the New York clock.
//
// The journal keeps several rows per order (one per version; an order
// without a version, such as every IBKR order, gets a new row at every
// update). The reader opens the file read-only with a busy time-out and
// never creates or writes it, so it can run while a terminal is writing
// (WAL mode lets readers and the writer pass each other). Safe to call from
// any thread: every call opens its own connection.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <date/date.h>

#include "talvex/error.h"
#include "talvex/trading.h"

namespace talvex {

// One order as its newest journal row has it.
struct JournalOrder {
  int64_t row_id = 0;
  std::optional<std::string> account_id;
  std::optional<std::string> order_id;
  std::optional<std::string> instrument;
  std::optional<std::string> side;
  std::optional<std::string> order_type;
  std::optional<std::string> status;
  std::optional<std::string> tif;
  std::optional<double> quantity;  // DXtrade stores sells as negative quantities
  std::optional<double> limit_price;
  std::optional<double> average_price;
  std::optional<double> filled_quantity;
  // The order's time: its transaction time, else its issue time, else the
  // row's logged_at (IBKR orders carry neither time).
  date::sys_seconds time;
  date::local_seconds new_york_time;
};

// Which orders to read. The dates are New York calendar days of the
// order's time, both ends included.
struct JournalQuery {
  std::optional<std::string> account_id;
  std::optional<std::string> symbol;
  std::optional<date::year_month_day> since;
  std::optional<date::year_month_day> until;
};

// The latest row of every selected order (per account and order id; a row
// without an order id stands alone), oldest first by time, then by row.
// Fails with an IoError when the file is missing, cannot be opened, or holds
// no order journal.
Result<std::vector<JournalOrder>> read_journal(const std::filesystem::path& db_path,
                                               const JournalQuery& query);

// The side: "BUY" or "SELL", else the sign of the quantity; absent when
// neither tells.
std::optional<Side> order_side(const JournalOrder& order);

// The side as shown: the journalled text, else the word for order_side.
std::string side_text(const JournalOrder& order);

// |filled quantity|, 0 when absent.
double filled_amount(const JournalOrder& order);

}  // namespace talvex
