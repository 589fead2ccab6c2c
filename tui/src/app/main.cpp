// talvex-tui: reads the command line and the configuration, moves a
// plain-text login into the credential store, opens the debug log and runs
// the terminal; `talvex-tui journal` prints the order journal instead.

#include <cstdio>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "app/app.h"
#include "journal/journal_command.h"
#include "journal/journal_drain.h"
#include "log/debug_log.h"
#include "talvex/config.h"
#include "talvex/credentials.h"

namespace {

struct Cli {
  std::optional<std::string> config;
  std::optional<std::string> debug_log;
};

int config_failure(const talvex::Error& error) {
  fmt::print(stderr, "Config error: {}\n", error);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App parser("Marvane TUI", "talvex-tui");
  parser.set_version_flag("-V,--version", std::string("talvex-tui ") + TALVEX_VERSION_TEXT);
  Cli cli;
  parser.add_option("-c,--config", cli.config, "Path to config file")->option_text("CONFIG");
  parser
      .add_option("--debug-log", cli.debug_log,
                  "Write debug logs to this file (overrides config tui.debug_log)")
      ->option_text("DEBUG_LOG");
  talvex::JournalOptions journal_options;
  CLI::App* journal = talvex::add_journal_command(parser, journal_options);
  try {
    parser.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // Help and version end with status 0, usage errors with status 2.
    int status = parser.exit(error);
    return status == 0 ? 0 : 2;
  }
  if (journal->parsed()) return talvex::run_journal_command(journal_options, stdout, stderr);

  // Before any thread starts: every way out of the terminal, a termination
  // signal included, first lets the journal write what is queued.
  talvex::JournalDrainOnExit journal_drain;

  std::filesystem::path path;
  if (cli.config) {
    path = *cli.config;
  } else {
    auto default_path = talvex::default_config_path();
    if (!default_path) return config_failure(default_path.error());
    path = std::move(*default_path);
  }
  auto loaded = talvex::load_config(path);
  if (!loaded) return config_failure(loaded.error());
  talvex::Config config = std::move(*loaded);

  talvex::migrate_plain_credentials(config, path);
  // The login never stays in memory outside the credential store.
  config.broker.username.reset();
  config.broker.password.reset();

  if (cli.debug_log) {
    talvex::init_debug_log(*cli.debug_log);
  } else if (config.tui.debug_log) {
    talvex::init_debug_log(*config.tui.debug_log);
  }

  talvex::App app(std::move(config));
  if (auto result = talvex::run_tui(app); !result) {
    fmt::print(stderr, "TUI error: {}\n", result.error());
    return 1;
  }
  return 0;
}
