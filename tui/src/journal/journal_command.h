#pragma once
// `talvex-tui journal`: the order journal read back and written out as a
// table, CSV or JSON Lines. Reads only; safe while a terminal is writing.

#include <cstdio>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

namespace talvex {

struct JournalOptions {
  std::optional<std::string> db;  // absent: the terminal's own journal
  std::optional<std::string> since;
  std::optional<std::string> until;
  std::optional<std::string> account;
  std::optional<std::string> symbol;
  bool filled = false;
  std::optional<std::string> format;  // absent: table on a terminal, CSV otherwise
};

// Adds the "journal" subcommand to `parser`; parsing fills `options`. A date
// that is not YYYY-MM-DD or an unknown format is a usage error naming the
// option.
CLI::App* add_journal_command(CLI::App& parser, JournalOptions& options);

// Writes the selected orders to `out`. Returns the exit status: 0, or 1
// after "Journal error: {e}" on `err` when the journal is missing,
// unreadable or not a journal.
int run_journal_command(const JournalOptions& options, std::FILE* out, std::FILE* err);

}  // namespace talvex
