#pragma once
// The journal as a trader takes it away: CSV for spreadsheets and the
// generic CSV import of journaling services, JSON Lines for programs, an
// aligned table for reading. Every format has the same fields per order:
// Date, Time, Account, Symbol, Side, Type, Quantity, Filled, AvgPrice,
// LimitPrice, Status, TIF, OrderId, RealizedPnL. Dates and times are New
// York's; quantities are absolute (the side gives the direction).

#include <optional>
#include <string>
#include <vector>

#include "journal/journal_reader.h"

namespace talvex {

enum class ExportFormat { Table, Csv, Json };

// Orders oldest first, each with its realized P&L (absent when it closed
// nothing).
struct JournalReport {
  std::vector<JournalOrder> orders;
  std::vector<std::optional<double>> realized_pnl;
};

// RFC 4180: a header row, CRLF line ends, fields quoted only when they hold
// a comma, a quote or a line break. ISO dates, 24-hour times, numbers with
// a dot and no thousands separators, empty fields for absent values. A text
// from the journal that starts with "=", "+", "-", "@", a tab or a carriage
// return gets a leading "'", so that a spreadsheet shows it and runs
// nothing; numbers are never prefixed.
std::string format_csv(const JournalReport& report);

// One JSON object per line, fields in the CSV's order; numbers as numbers,
// absent values as null, texts exactly as journalled.
std::string format_json_lines(const JournalReport& report);

// Aligned columns (numbers right-aligned), then one totals line per
// account: orders, filled orders, shares bought and sold, realized P&L.
// Control characters (C0, DEL, C1) and bytes that are not UTF-8 are shown
// as "?": the table goes to a terminal.
std::string format_table(const JournalReport& report);

std::string format_report(const JournalReport& report, ExportFormat format);

}  // namespace talvex
