// `talvex-sim dxtrade`: the simulator as a foreground program, the demo
// broker of the terminal.

#include <csignal>
#include <cstdio>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "control_fifo.h"
#include "talvex/sim/dxtrade_sim.h"

// Turns the command line into options, starts the simulator and then sleeps until SIGINT or
// SIGTERM. The numbered quote stream and the control pipe are optional and start only once the
// simulator listens. The listening line is printed last, so whoever reads it finds everything in
// place. A simulator or pipe that cannot start ends the program with status 1.
int run_dxtrade_sim(int argc, char** argv) {
  using talvex::sim::DxSimOptions;
  using talvex::sim::DxTradeSim;

  DxSimOptions options;
  // Parsed as a plain number and turned back into a duration below; the default shown in the help
  // comes from the options.
  int64_t tick_ms = options.market_tick.count();
  double quote_rate = 0;
  std::string quote_symbol = "AAPL";
  bool no_csrf = false;
  CLI::App app{
      "Local DXtrade web platform on 127.0.0.1: login page, REST under /api/ and the "
      "Atmosphere push channel at /client/connector.",
      "talvex-sim dxtrade"};
  app.add_option("--port", options.port, "TCP port on 127.0.0.1; 0 picks a free one and prints it")
      ->capture_default_str();
  app.add_option("--username", options.username, "login the platform accepts")->capture_default_str();
  app.add_option("--password", options.password, "password the platform accepts")->capture_default_str();
  app.add_option("--base-path", options.base_path, "serve every path below this prefix, e.g. /x");
  app.add_option("--seed", options.seed, "seed of the market's random walk")->capture_default_str();
  app.add_option("--tick-ms", tick_ms, "milliseconds between market moves; 0 freezes the market")
      ->capture_default_str();
  app.add_option("--quote-rate", quote_rate, "also stream numbered quotes at this many per second");
  app.add_option("--quote-symbol", quote_symbol, "symbol of the numbered quote stream")
      ->capture_default_str();
  app.add_flag("--no-csrf", no_csrf, "serve the login page without its anti-forgery token");
  app.add_flag("--tls", options.tls, "serve https/wss with a self-signed certificate made at start");
  std::string control;
  app.add_option(
      "--control", control,
      "named pipe of commands, one a line: \"price SYMBOL BID ASK\" (or \"price SYMBOL LAST\") sets "
      "a symbol's quote and fills and triggers the orders it crosses");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // Prints the help or the error and gives the matching exit code, which is 0 for a help
    // request.
    return app.exit(error);
  }
  // A negative interval becomes 0, for which the server starts no market loop.
  options.market_tick = std::chrono::milliseconds(std::max<int64_t>(0, tick_ms));
  options.knobs.serve_csrf = !no_csrf;
  // A long-running demo would otherwise keep every frame it ever sent.
  options.knobs.record_frames = false;

  // Block the stop signals before any thread starts so that only sigwait
  // below receives them. A shell starting us in the background ignores
  // SIGINT, and an ignored signal never reaches sigwait: restore the default.
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  auto sim = DxTradeSim::start(options);
  if (!sim) {
    fmt::print(stderr, "talvex-sim dxtrade: {}\n", sim.error());
    return 1;
  }
  // Zero, the default, or a negative rate starts no stream.
  if (quote_rate > 0) (*sim)->start_quote_stream({.symbol = quote_symbol, .per_second = quote_rate});
  if (!control.empty()) {
    auto& served = **sim;
    auto followed = talvex::sim::follow_control_fifo(
        control, [&served](const std::vector<std::string>& words) -> std::string {
          using talvex::sim::control_number;
          auto bid = words.size() >= 3 ? control_number(words[2]) : std::nullopt;
          // "price AAPL 190" sets bid and ask both to 190; "price AAPL 190 191" sets them apart. A
          // fourth word that is no number leaves ask empty and the command is refused.
          auto ask = words.size() == 4 ? control_number(words[3]) : bid;
          if (words[0] != "price" || words.size() > 4 || !bid || !ask)
            return fmt::format("error: not a command: {}", fmt::join(words, " "));
          served.set_price(words[1], *bid, *ask);
          return fmt::format("ok price {} {} {}", words[1], *bid, *ask);
        });
    if (!followed) {
      fmt::print(stderr, "talvex-sim dxtrade: {}\n", followed.error());
      return 1;
    }
  }
  fmt::print("talvex-sim dxtrade listening on {} (login {} / {})\nport {}\n", (*sim)->base_url(),
             options.username, options.password, (*sim)->port());
  // Output to a pipe or file is buffered, so without the flush a script waiting for the port would
  // see nothing while the program sleeps.
  std::fflush(stdout);

  int received = 0;
  // Returning afterwards destroys sim, which stops its io thread.
  sigwait(&stop_signals, &received);
  return 0;
}
