// `talvex-sim tws`: the simulator in the foreground, serving the demo book
// until SIGINT or SIGTERM.

#include <csignal>
#include <cstdio>
#include <ctime>
#include <map>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "control_fifo.h"
#include "talvex/sim/tws_sim.h"

namespace {

constexpr std::uint16_t kDefaultPort = 4002;  // IB Gateway's paper-trading port

// Empty parts are dropped: "A,,B," gives A and B, and a text of commas alone gives an empty list.
std::vector<std::string> split_commas(const std::string& text) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  for (std::string part; std::getline(stream, part, ',');) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

// A received message as one line: fields separated by '|'.
std::string describe(const talvex::sim::TwsSimMessage& message) {
  // A message with the fields 9, 1 and 5 on connection 0 from client 7 reads "[conn 0 client 7]
  // 9|1|5". The client shows as "-" while the connection has not named its id.
  std::string line = fmt::format("[conn {} client {}]", message.connection,
                                 message.client_id ? std::to_string(*message.client_id) : "-");
  for (std::size_t i = 0; i < message.fields.size(); ++i) line += (i == 0 ? " " : "|") + message.fields[i];
  return line;
}

// Blocks SIGINT and SIGTERM in every thread (the server's threads inherit
// the mask) so that the main thread can wait for them.
sigset_t block_stop_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return signals;
}

}  // namespace

int run_tws_sim(int argc, char** argv) {
  using namespace talvex::sim;
  // The demo values come first because the options below are bound to this object: an option left
  // out keeps the demo value, and capture_default_str shows it in the help.
  TwsSimConfig config = TwsSimConfig::demo();
  config.port = kDefaultPort;

  CLI::App app(
      "TWS-protocol simulator: serves a demo book of paper and live accounts over the TWS socket API "
      "on 127.0.0.1",
      "talvex-sim tws");
  std::string accounts;
  // Durations are parsed as plain numbers of milliseconds and turned back into chrono values after
  // parsing.
  long long pnl_interval_ms = config.pnl_interval.count();
  long long delay_ms = 0;
  bool no_managed_accounts = false;
  bool close_after_handshake = false;
  bool verbose = false;
  long long quote_interval_ms = config.quote_interval.count();
  // The keys must match the IsMember list of --market-data below: that check is what lets at()
  // find every accepted word.
  const std::map<std::string, TwsSimMarketData> market_data_modes{{"live", TwsSimMarketData::Live},
                                                                  {"delayed", TwsSimMarketData::Delayed},
                                                                  {"none", TwsSimMarketData::None}};
  app.add_option("--port", config.port, "Port on 127.0.0.1 (0: a free port, printed at start)")
      ->capture_default_str();
  app.add_option("--accounts", accounts, "Managed accounts, comma-separated (default: DU1234567,U7654321)");
  app.add_option("--server-version", config.max_server_version, "Highest server version to negotiate")
      ->check(CLI::Range(kTwsSimMinServerVersion, kTwsSimMaxServerVersion))
      ->capture_default_str();
  app.add_option("--next-order-id", config.next_order_id, "First order id handed out")->capture_default_str();
  app.add_option("--first-perm-id", config.first_perm_id,
                 "Permanent id of the first order; start a restarted simulator beyond the last one")
      ->capture_default_str();
  app.add_option("--pnl-interval-ms", pnl_interval_ms, "Interval of P&L updates")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  app.add_option("--delay-ms", delay_ms, "Delay before answering each request")
      ->check(CLI::NonNegativeNumber);
  std::string market_data = "live";
  app.add_option("--market-data", market_data,
                 "Market data served: live, delayed (to clients that ask for delayed data; error 354 to "
                 "others) or none (error 354)")
      ->check(CLI::IsMember({"live", "delayed", "none"}))
      ->capture_default_str();
  app.add_option("--quote-interval-ms", quote_interval_ms,
                 "Interval of price moves and quote ticks (0: none)")
      ->check(CLI::NonNegativeNumber)
      ->capture_default_str();
  app.add_flag("--no-managed-accounts", no_managed_accounts, "Answer managed accounts with an empty list");
  app.add_flag("--close-after-handshake", close_after_handshake, "Drop every connection at START_API");
  app.add_flag("-v,--verbose", verbose, "Print every message received");
  std::string control;
  app.add_option("--control", control,
                 "Named pipe of commands, one a line: \"price SYMBOL LAST\" moves a listed symbol's price "
                 "(and works the protective orders it reaches)");
  // A request for help also arrives as a ParseError; app.exit prints what belongs to it and gives
  // the exit code.
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return app.exit(error);
  }
  // Replaces the account list only. Positions, summary rows and P&L keep the demo's account names.
  if (!accounts.empty()) config.accounts = split_commas(accounts);
  config.pnl_interval = std::chrono::milliseconds(pnl_interval_ms);
  config.quote_interval = std::chrono::milliseconds(quote_interval_ms);
  config.market_data = market_data_modes.at(market_data);

  // Must come before TwsSim::start, because a thread inherits the signal mask at its creation. A
  // thread started earlier could take the signal, and the process would end without the orderly
  // stop below.
  sigset_t stop_signals = block_stop_signals();
  // Fails when the port cannot be opened, for instance because another process listens on it; the
  // program then ends with code 1.
  auto sim = TwsSim::start(config);
  if (!sim) {
    fmt::print(stderr, "talvex-sim tws: {}\n", sim.error());
    return 1;
  }
  (*sim)->set_answer_delay(std::chrono::milliseconds(delay_ms));
  (*sim)->set_no_managed_accounts(no_managed_accounts);
  (*sim)->set_close_after_handshake(close_after_handshake);
  if (!control.empty()) {
    auto& served = **sim;
    // The callback's result is the reply to one command: "price AAPL 190.5" moves the price and
    // gives "ok price AAPL 190.5". It reads words[0] whatever the count, so it needs at least one
    // word.
    auto followed =
        follow_control_fifo(control, [&served](const std::vector<std::string>& words) -> std::string {
          auto price = words.size() == 3 ? control_number(words[2]) : std::nullopt;
          if (words[0] != "price" || !price)
            return fmt::format("error: not a command: {}", fmt::join(words, " "));
          // Asked first so that a symbol that is not listed gets an error reply instead of an
          // "ok".
          if (!served.quote(words[1])) return fmt::format("error: {} is not listed", words[1]);
          served.set_price(words[1], *price);
          return fmt::format("ok price {} {}", words[1], *price);
        });
    if (!followed) {
      fmt::print(stderr, "talvex-sim tws: {}\n", followed.error());
      return 1;
    }
  }
  // The address holds the port really bound, which is how a caller that passed port 0 learns it.
  // The flush makes the line visible at once when the output goes to a pipe or a file.
  fmt::print("talvex-sim tws listening on {} (accounts {}, server versions {}..{})\n", (*sim)->address(),
             fmt::join(config.accounts, ","), kTwsSimMinServerVersion, config.max_server_version);
  std::fflush(stdout);

  // Counts the messages already printed. received() returns the whole history each time, so the
  // loop prints from this index on.
  std::size_t printed = 0;
  const timespec poll_interval{0, 200'000'000};
  for (;;) {
    // Waits at most 200 ms and returns -1 when no signal came, which makes this loop the polling
    // clock of the verbose output too. Printing comes before the check of the signal, so messages
    // received up to then still appear.
    int signal = sigtimedwait(&stop_signals, nullptr, &poll_interval);
    if (verbose) {
      auto received = (*sim)->received();
      for (; printed < received.size(); ++printed) fmt::print("{}\n", describe(received[printed]));
      std::fflush(stdout);
    }
    if (signal == SIGINT || signal == SIGTERM) break;
  }
  (*sim)->stop();
  fmt::print("talvex-sim tws stopped\n");
  return 0;
}
