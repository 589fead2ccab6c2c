/*
 * Declares the journal subcommand and runs it. Parsing fills JournalOptions and rejects bad dates
 * and formats; the run then builds a query from them, reads the orders, matches their P&L, drops
 * unfilled orders if asked and writes the report as one text.
 */
#include "journal/journal_command.h"

#include <unistd.h>

#include <array>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "journal/journal_export.h"
#include "journal/journal_pnl.h"
#include "journal/journal_time.h"
#include "journal/order_logger.h"

namespace talvex {
namespace {

// The same names are listed in the --format check in add_journal_command; a new format has to go
// into both.
constexpr std::array<std::pair<std::string_view, ExportFormat>, 3> kFormats = {{
    {"table", ExportFormat::Table},
    {"csv", ExportFormat::Csv},
    {"json", ExportFormat::Json},
}};

// For example, with 100 shares bought before --since and sold inside the range, the sell shows no
// realized P&L and opens a short lot of 100, which a later buy in the range then covers.
constexpr const char* kPnlNote =
    "Dates and times are New York's. An order's time is its transaction time, else its issue time, else\n"
    "when the journal last wrote it.\n"
    "Realized P&L is matched first in, first out per account and symbol over the filled orders of the\n"
    "selected dates only, whatever the orders' position effect: a sell closes earlier buys, a buy covers\n"
    "earlier short sells. A fill that closes shares bought (or sold short) before --since counts only\n"
    "against the lots inside the range; what is left of it opens a new lot.";

// A name that matches no entry gets the same default as an absent one.
ExportFormat chosen_format(const std::optional<std::string>& name, std::FILE* out) {
  if (name) {
    for (const auto& [text, format] : kFormats) {
      if (*name == text) return format;
    }
  }
  return ::isatty(::fileno(out)) ? ExportFormat::Table : ExportFormat::Csv;
}

// CLI11 takes an empty result as a pass and any other text as the error message.
const CLI::Validator kDate(
    [](const std::string& text) {
      return parse_date(text) ? std::string() : "not a date (YYYY-MM-DD): " + text;
    },
    "DATE");

}  // namespace

// The options are bound by reference, so `options` has to stay alive until parsing is done.
CLI::App* add_journal_command(CLI::App& parser, JournalOptions& options) {
  CLI::App* command =
      parser.add_subcommand("journal", "Print the order journal: one line per order, its latest state");
  command->footer(kPnlNote);
  command->add_option("--db", options.db, "Journal file (default: the terminal's own)")->option_text("PATH");
  command->add_option("--since", options.since, "First New York date, inclusive")
      ->check(kDate)
      ->option_text("DATE");
  command->add_option("--until", options.until, "Last New York date, inclusive")
      ->check(kDate)
      ->option_text("DATE");
  command->add_option("--account", options.account, "Only this account id")->option_text("ID");
  command->add_option("--symbol", options.symbol, "Only this symbol (exact)")->option_text("SYM");
  command->add_flag("--filled", options.filled, "Only orders with a filled quantity above 0");
  command
      ->add_option("--format", options.format,
                   "table (default on a terminal), csv (default otherwise) or json")
      ->check(CLI::IsMember({"table", "csv", "json"}))
      ->option_text("table|csv|json");
  return command;
}

int run_journal_command(const JournalOptions& options, std::FILE* out, std::FILE* err) {
  const JournalQuery query{
      .account_id = options.account,
      .symbol = options.symbol,
      .since = options.since.and_then([](const std::string& text) { return parse_date(text); }),
      .until = options.until.and_then([](const std::string& text) { return parse_date(text); }),
  };
  auto orders =
      read_journal(options.db ? std::filesystem::path(*options.db) : default_order_db_path(), query);
  if (!orders) {
    fmt::print(err, "Journal error: {}\n", orders.error());
    return 1;
  }
  JournalReport report;
  // Matched over all the orders read, before --filled drops any, and before the loop below moves
  // the orders out of the vector.
  const auto realized = fifo_realized_pnl(*orders);
  for (size_t i = 0; i < orders->size(); ++i) {
    // Skips the order and its P&L together: the two report vectors are paired by index, so they
    // must grow in step.
    if (options.filled && !(filled_amount((*orders)[i]) > 0)) continue;
    report.orders.push_back(std::move((*orders)[i]));
    report.realized_pnl.push_back(realized[i]);
  }
  // Written by length, so a NUL byte in the text does not cut the output short.
  const std::string text = format_report(report, chosen_format(options.format, out));
  std::fwrite(text.data(), 1, text.size(), out);
  return 0;
}

}  // namespace talvex
