// End-to-end latency and footprint of talvex-tui, measured through a real
// pseudo-terminal against the in-process DXtrade and TWS simulators:
//
//   tick-to-screen   a numbered quote leaving the simulator until its bid and
//                    ask are on the terminal's screen, at 1,000 and at 10,000
//                    quotes a second, with the bytes the terminal wrote, on
//                    DXtrade and on IBKR;
//   key-to-wire      a hotkey byte written to the terminal until the
//                    simulator has read the order request (pre-check before);
//   floor            a byte written to a program that echoes it at once
//                    until it is read back: what the pty alone costs;
//   CPU and memory   of the terminal process, idle and under a quote stream,
//                    and its peak RSS once the session holds many orders
//                    (pushed a thousand at a time, and all in one push);
//   connect          (--connect) `c` until " CONNECTED " shows, against the
//                    DXtrade and the TWS simulator, split into the requests
//                    the simulators saw on the way.
//
// Run it through scripts/bench-e2e, which gives it a private Secret Service:
// the terminal moves the demo login from its configuration into the store.

#include <sys/wait.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "e2e_report.h"
#include "live_screen.h"
#include "pty_session.h"
#include "talvex/sim/dxtrade_sim.h"
#include "talvex/sim/tws_sim.h"

namespace {

using namespace std::chrono_literals;
using talvex::Error;
using talvex::fail;
using talvex::Result;
using talvex::pty::Clock;
using talvex::pty::LiveScreen;
using talvex::pty::PtySession;
using talvex::pty::VirtualScreen;
using talvex::pty::WindowSize;
using talvex::sim::DxTradeSim;
using talvex::sim::TwsSim;
namespace bench = talvex::bench;

constexpr auto kStepTimeout = 20s;
constexpr int kQuoteRow = 5;  // below the header and the account box
constexpr const char* kPrecheckPath = "/api/prospectiveMetrics/orders/single";
constexpr const char* kOrderPath = "/api/orders/single";

struct Settings {
  std::string tui = TALVEX_TUI_PATH;
  std::string echo = TALVEX_ECHO_PATH;
  std::string term = "linux";
  double stream_seconds = 10;
  std::vector<double> rates{1000, 10000};  // quotes a second
  double idle_seconds = 10;
  int key_presses = 200;
  int echo_round_trips = 2000;
  int session_orders = 10'000;
  WindowSize size{.rows = 40, .cols = 120};
  bool json = false;
  bool connect_only = false;
  bool one_push_only = false;
  bool ibkr_only = false;
  bool dxtrade_only = false;
  int connect_rounds = 3;
};

double milliseconds(Clock::duration span) {
  return std::chrono::duration<double, std::milli>(span).count();
}

// --- The floor ----------------------------------------------------------------

Result<std::vector<double>> echo_round_trips(const Settings& settings) {
  auto started = PtySession::start({.argv = {settings.echo}, .env = {}, .size = settings.size});
  if (!started) return fail(started.error());
  PtySession& echo = **started;
  if (!echo.wait_for("ready\n", kStepTimeout)) return fail(Error::io("the echo program did not start"));
  std::vector<double> samples;
  for (int i = 0; i < settings.echo_round_trips; ++i) {
    const std::size_t before = echo.output_size();
    auto sent = echo.write("x");
    if (!sent) return fail(sent.error());
    if (!echo.wait_for_output_beyond(before, kStepTimeout)) return fail(Error::io("no echo"));
    samples.push_back(milliseconds(*echo.arrival_of(before) - *sent));
  }
  return samples;
}

// --- The terminal against the simulator ---------------------------------------

// A simulator's numbered quote stream: number n is a bid of n and an ask of
// n + 0.5 for one symbol.
struct QuoteStream {
  std::function<void(double per_second)> start;
  std::function<void()> stop;
  std::function<uint64_t()> sent;
  std::function<std::optional<Clock::time_point>(uint64_t n)> send_time;
};

template <class Stream, class Sim>
QuoteStream quote_stream_of(Sim& sim, std::string symbol) {
  return {.start =
              [&sim, symbol](double per_second) {
                sim.start_quote_stream(Stream{.symbol = symbol, .per_second = per_second});
              },
          .stop = [&sim] { sim.stop_quote_stream(); },
          .sent = [&sim] { return sim.quote_stream_sent(); },
          .send_time = [&sim](uint64_t n) { return sim.quote_stream_send_time(n); }};
}

class TerminalRun {
 public:
  // Against the DXtrade simulator, or the TWS simulator when `tws` is given.
  static Result<std::unique_ptr<TerminalRun>> start(const Settings& settings,
                                                    std::unique_ptr<TwsSim> tws = nullptr) {
    talvex::sim::DxSimOptions options;
    options.market_tick = 0ms;  // prices move only by the numbered stream
    options.knobs.record_frames = false;
    auto sim = DxTradeSim::start(options);
    if (!sim) return fail(sim.error());

    auto run = std::unique_ptr<TerminalRun>(new TerminalRun(settings, std::move(*sim)));
    run->tws_ = std::move(tws);
    if (auto written = run->write_config(); !written) return fail(written.error());
    auto session = PtySession::start({.argv = {settings.tui, "--config", run->config_path_.string()},
                                      .env = run->environment(),
                                      .size = settings.size});
    if (!session) return fail(session.error());
    run->session_ = std::move(*session);
    run->screen_ = std::make_unique<LiveScreen>(*run->session_, settings.size);
    return run;
  }

  ~TerminalRun() {
    session_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
  }

  DxTradeSim& sim() { return *sim_; }
  TwsSim& tws() { return *tws_; }
  // The stream of the simulator the terminal is connected to.
  QuoteStream quote_stream(std::string symbol) {
    return tws_ ? quote_stream_of<talvex::sim::TwsSimQuoteStream>(*tws_, std::move(symbol))
                : quote_stream_of<talvex::sim::DxSimQuoteStream>(*sim_, std::move(symbol));
  }
  PtySession& session() { return *session_; }
  LiveScreen& screen() { return *screen_; }

  // Connects and makes AAPL (a position of the demo book) the active symbol.
  Result<void> connect_and_select(std::string_view symbol) {
    if (!screen_->wait_for_text("press c to connect", kStepTimeout)) return failure("no start screen");
    if (auto sent = session_->write("c"); !sent) return fail(sent.error());
    if (!screen_->wait_for_text(" CONNECTED ", kStepTimeout)) return failure("not connected");
    if (!screen_->wait_until(
            [](const VirtualScreen& s) { return s.text().find("Positions (0)") == std::string::npos; },
            kStepTimeout))
      return failure("no positions arrived");
    const std::string wanted = fmt::format("  {}  ", symbol);
    for (int press = 0; press < 20; ++press) {
      if (quote_line().starts_with(wanted)) return {};
      if (auto sent = session_->write("j"); !sent) return fail(sent.error());
      screen_->wait_quiet(50ms, kStepTimeout);
    }
    return failure(fmt::format("{} never became the active symbol", symbol));
  }

  std::string quote_line() { return screen_->update().row(kQuoteRow); }

  Result<void> quit() {
    if (auto sent = session_->write("q"); !sent) return fail(sent.error());
    auto status = session_->wait_exit(kStepTimeout);
    if (!status) return fail(Error::io("the terminal did not quit"));
    if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
      return fail(Error::io(fmt::format("the terminal ended with wait status {}", *status)));
    return {};
  }

  // The failure with the bottom line (the status) of the screen, which
  // usually says why.
  std::unexpected<Error> failure(std::string_view what) {
    const auto& shown = screen_->update();
    return fail(Error::io(fmt::format("{}; the screen shows:\n{}", what, shown.text())));
  }

 private:
  TerminalRun(const Settings& settings, std::unique_ptr<DxTradeSim> sim)
      : settings_(settings), sim_(std::move(sim)) {
    std::string pattern = (std::filesystem::temp_directory_path() / "talvex-e2e.XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) home_ = pattern;
    config_path_ = home_ / ".config" / "talvex" / "config.toml";
  }

  Result<void> write_config() {
    if (home_.empty()) return fail(Error::io("cannot create a temporary home"));
    std::error_code error;
    std::filesystem::create_directories(config_path_.parent_path(), error);
    if (error) return fail(Error::io(error.message()));
    std::ofstream file(config_path_);
    if (tws_) {
      file << fmt::format("[broker]\nbroker_type = \"ibkr\"\nbase_url = \"\"\ngateway_address = \"{}\"\n",
                          tws_->address());
      return file.flush() ? Result<void>{} : fail(Error::io("cannot write the configuration"));
    }
    // The login goes through the terminal's start-up move into the store.
    file << fmt::format(
        "[broker]\nbroker_type = \"dxtrade\"\nbase_url = \"{}\"\nusername = \"demo\"\n"
        "password = \"demo\"\n"
        // Presses follow each other as fast as orders come back: no guard window.
        "[tui]\nhotkey_guard_ms = 0\n",
        sim_->base_url());
    if (!file.flush()) return fail(Error::io("cannot write the configuration"));
    return {};
  }

  // A clean environment: the temporary home, the caller's session bus (its
  // Secret Service) and nothing that switches debug output on.
  std::vector<std::string> environment() const {
    std::vector<std::string> env = {"HOME=" + home_.string(), "TERM=" + settings_.term, "LANG=C.UTF-8"};
    for (const char* name : {"PATH", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "XDG_DATA_HOME",
                             "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
      if (const char* value = std::getenv(name)) env.push_back(fmt::format("{}={}", name, value));
    }
    return env;
  }

  const Settings& settings_;
  std::unique_ptr<DxTradeSim> sim_;
  std::unique_ptr<TwsSim> tws_;
  std::filesystem::path home_;
  std::filesystem::path config_path_;
  std::unique_ptr<PtySession> session_;
  std::unique_ptr<LiveScreen> screen_;
};

// --- Tick to screen -------------------------------------------------------------

// The stream's number n when the quote line shows bid n and ask n + 0.5
// together (a frame cut between two reads shows neither half-drawn price).
std::optional<uint64_t> streamed_number(const std::string& line) {
  const auto bid_at = line.find("Bid ");
  const auto ask_at = line.find("Ask ");
  if (bid_at == std::string::npos || ask_at == std::string::npos) return std::nullopt;
  auto number_at = [&line](std::size_t at) {
    double value = 0;
    const char* begin = line.data() + at;
    const char* end = line.data() + line.size();
    const auto [stop, error] = std::from_chars(begin, end, value);
    return error == std::errc() && stop != begin ? std::optional(value) : std::nullopt;
  };
  const auto bid = number_at(bid_at + 4);
  const auto ask = number_at(ask_at + 4);
  if (!bid || !ask || *bid < 1 || *bid != std::floor(*bid) || *ask != *bid + 0.5) return std::nullopt;
  return static_cast<uint64_t>(*bid);
}

struct TickToScreen {
  std::vector<double> samples{};  // ms, one per number seen
  uint64_t sent = 0;
  double cpu_percent = 0;
  std::size_t bytes = 0;  // written by the terminal while the stream ran
  std::size_t reads = 0;  // reads of the pty that returned them
};

// Replays the terminal's output read by read from the start, and notes when
// each stream number first appeared complete on the quote line.
std::vector<double> quote_arrivals(const PtySession& session, const QuoteStream& stream, WindowSize size,
                                   std::size_t from_offset) {
  const std::string output = session.output();
  VirtualScreen screen(size.rows, size.cols);
  std::vector<double> samples;
  uint64_t last = 0;
  for (const auto& chunk : session.chunks()) {
    screen.feed(std::string_view(output).substr(chunk.offset, chunk.size));
    if (chunk.offset + chunk.size <= from_offset) continue;
    const auto n = streamed_number(screen.row(kQuoteRow));
    if (!n || *n <= last) continue;
    const auto sent = stream.send_time(*n);
    // A number the stream never sent is not a stream price; one shown before
    // it was sent is an earlier stream's last price still on screen.
    if (!sent || chunk.arrival < *sent) continue;
    last = *n;
    samples.push_back(milliseconds(chunk.arrival - *sent));
  }
  return samples;
}

Result<double> cpu_percent_over(PtySession& session, double seconds) {
  const auto before = session.usage();
  if (!before) return fail(before.error());
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const auto after = session.usage();
  if (!after) return fail(after.error());
  const auto wall = Clock::now() - start;
  return 100.0 * std::chrono::duration<double>(after->cpu_time - before->cpu_time).count() /
         std::chrono::duration<double>(wall).count();
}

Result<TickToScreen> tick_to_screen(TerminalRun& run, const Settings& settings, double seconds, double rate) {
  const std::size_t from = run.session().output_size();
  const QuoteStream stream = run.quote_stream("AAPL");
  stream.start(rate);
  auto cpu = cpu_percent_over(run.session(), seconds);
  stream.stop();
  if (!cpu) return fail(cpu.error());
  // The stream may finish the round of quotes it was sending.
  std::this_thread::sleep_for(20ms);
  TickToScreen result{.sent = stream.sent(), .cpu_percent = *cpu};
  // The last price must reach the screen before the output is read.
  const auto shows_last = [&](const VirtualScreen& s) {
    return streamed_number(s.row(kQuoteRow)).value_or(0) >= result.sent;
  };
  if (!run.screen().wait_until(shows_last, kStepTimeout))
    return run.failure(fmt::format("the last streamed quote ({}) never showed", result.sent));
  result.samples = quote_arrivals(run.session(), stream, settings.size, from);
  for (const auto& chunk : run.session().chunks()) {
    if (chunk.offset < from) continue;
    result.bytes += chunk.size;
    ++result.reads;
  }
  return result;
}

// --- Key to wire ----------------------------------------------------------------

struct KeyToWire {
  std::vector<double> order;         // key byte written → order request read
  std::vector<double> precheck;      // key byte written → pre-check request read
  std::set<uint64_t> connections{};  // TCP connections that carried them
};

// "!" is the built-in Shift+! hotkey: a limit buy of 1 at the ask.
Result<KeyToWire> key_to_wire(TerminalRun& run, int presses) {
  KeyToWire result;
  for (int i = 0; i < presses; ++i) {
    run.sim().clear_records();
    auto sent = run.session().write("!");
    if (!sent) return fail(sent.error());
    const auto precheck = run.sim().wait_for_request("POST", kPrecheckPath, kStepTimeout);
    const auto order = run.sim().wait_for_request("POST", kOrderPath, kStepTimeout);
    if (!precheck || !order) return run.failure("the hotkey sent no order");
    result.precheck.push_back(milliseconds(precheck->received - *sent));
    result.order.push_back(milliseconds(order->received - *sent));
    result.connections.insert({precheck->connection, order->connection});
    // Let the answer and the fill's pushes be drawn before the next press.
    run.screen().wait_quiet(20ms, kStepTimeout);
  }
  return result;
}

// --- Many orders ----------------------------------------------------------------

std::optional<long> orders_title_count(const VirtualScreen& screen) {
  const std::string text = screen.text();
  const auto at = text.find(" Orders (");
  if (at == std::string::npos) return std::nullopt;
  return std::strtol(text.c_str() + at + 9, nullptr, 10);
}

// Pushes `count` orders for the current account in ORDERS messages of
// `per_push`, shaped like the platform's own, and waits until the orders
// table counts them.
Result<void> fill_session(TerminalRun& run, int count, int per_push) {
  auto& sim = run.sim();
  const std::string account = sim.current_account();
  const auto before = orders_title_count(run.screen().update());
  const nlohmann::json existing = sim.orders_json(account);
  if (!before || existing.empty()) return run.failure("no orders to copy");
  nlohmann::json batch = nlohmann::json::array();
  for (int i = 0; i < count; ++i) {
    nlohmann::json order = existing[static_cast<std::size_t>(i) % existing.size()];
    const int64_t id = 50'000'000 + i;
    order["orderId"] = id;
    order["orderChainId"] = id;
    order["orderCode"] = fmt::format("DX{}", id);
    batch.push_back(std::move(order));
    if (batch.size() == static_cast<std::size_t>(per_push) || i + 1 == count) {
      sim.push("ORDERS", account, batch);
      batch = nlohmann::json::array();
    }
  }
  const long wanted = *before + count;
  if (!run.screen().wait_until([&](const VirtualScreen& s) { return orders_title_count(s) >= wanted; }, 60s))
    return run.failure(fmt::format("the orders table never counted {}", wanted));
  return {};
}

// --- The whole run ----------------------------------------------------------------

std::string load_average() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return fmt::format("{} {} {}", one, five, fifteen);
}

// Peak RSS, with what the process holds now split into heap and mapped files
// (the program and its shared libraries).
Result<bench::Metric> peak_rss(PtySession& session, const std::string& label) {
  auto usage = session.usage();
  if (!usage) return fail(usage.error());
  auto megabytes = [](std::uint64_t kilobytes) { return static_cast<double>(kilobytes) / 1024.0; };
  return bench::Metric{.metric = "peak RSS, " + label,
                       .unit = "MB",
                       .value = megabytes(usage->peak_rss_kb),
                       .note = fmt::format("now {:.1f} MB anonymous + {:.1f} MB mapped files",
                                           megabytes(usage->anon_rss_kb), megabytes(usage->file_rss_kb))};
}

// 10000 as "10,000".
std::string grouped(int64_t number) {
  std::string digits = std::to_string(number);
  for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3)
    digits.insert(static_cast<size_t>(at), ",");
  return digits;
}

// Idle CPU, then a quote stream's tick-to-screen and CPU; `label` says what
// the session holds.
Result<void> measure_quotes(bench::Report& report, TerminalRun& run, const Settings& settings, double floor,
                            const std::string& label) {
  run.screen().wait_quiet(500ms, kStepTimeout);
  auto idle = cpu_percent_over(run.session(), settings.idle_seconds);
  if (!idle) return fail(idle.error());
  report.add({.metric = "CPU idle, " + label, .unit = "%", .value = *idle, .target = 0.5});

  for (const double rate : settings.rates) {
    // A busier stream may take more CPU and wait longer in a queue.
    const bool busy = rate > 1000;
    auto ticks = tick_to_screen(run, settings, settings.stream_seconds, rate);
    if (!ticks) return fail(ticks.error());
    const std::string at = fmt::format("{} quotes/s, {}", grouped(static_cast<int64_t>(rate)), label);
    report.add({.metric = "tick-to-screen at " + at,
                .unit = "ms",
                .stats = bench::stats_of(ticks->samples),
                .floor = floor,
                .target = busy ? 2.0 : 1.0,
                .target_p99 = busy ? 10.0 : 5.0,
                .note = fmt::format("{} of {} quotes drawn", ticks->samples.size(), ticks->sent)});
    report.add(
        {.metric = "CPU at " + at, .unit = "%", .value = ticks->cpu_percent, .target = busy ? 20.0 : 5.0});
    // One write() per frame: a read of the pty returns one frame unless the
    // reader fell behind.
    report.add(
        {.metric = "bytes per pty read at " + at,
         .unit = "B",
         .value =
             ticks->reads == 0 ? 0.0 : static_cast<double>(ticks->bytes) / static_cast<double>(ticks->reads),
         .note = fmt::format("{} bytes in {} reads, {:.1f} per quote drawn", ticks->bytes, ticks->reads,
                             ticks->samples.empty() ? 0.0
                                                    : static_cast<double>(ticks->bytes) /
                                                          static_cast<double>(ticks->samples.size()))});
  }
  return {};
}

Result<void> measure_keys(bench::Report& report, TerminalRun& run, const Settings& settings, double floor) {
  auto keys = key_to_wire(run, settings.key_presses);
  if (!keys) return fail(keys.error());
  report.add({.metric = "key-to-wire (order)",
              .unit = "ms",
              .stats = bench::stats_of(keys->order),
              .floor = floor,
              .target = 3.0,
              .note = fmt::format("{} requests over {} TCP connection(s)", 2 * keys->order.size(),
                                  keys->connections.size())});
  report.add({.metric = "key-to-wire (pre-check)",
              .unit = "ms",
              .stats = bench::stats_of(keys->precheck),
              .floor = floor});
  return {};
}

// --- Connect time ----------------------------------------------------------------

// When each step of a connect reached a simulator, after `c` was written.
using Steps = std::vector<std::pair<std::string, Clock::time_point>>;

// The DXtrade steps are the requests the simulator received, named by path.
Steps dxtrade_steps(const DxTradeSim& sim, Clock::time_point since) {
  Steps steps;
  for (const auto& request : sim.requests()) {
    if (request.received < since) continue;
    const std::string_view path = request.path();
    std::string name = fmt::format("{} {}", request.method, path);
    if (request.header("Upgrade")) {
      name = "channel (WebSocket upgrade)";
    } else if (path.ends_with("/api/auth/login")) {
      name = "login";
    } else if (path.find("/api/accounts/switch") != std::string_view::npos) {
      name = "account switch";
    } else if (request.method == "GET" && steps.empty()) {
      name = "login page";
    }
    steps.emplace_back(std::move(name), request.received);
  }
  return steps;
}

// The TWS simulator keeps no arrival times: a watcher notes when each
// request kind is first seen (to within a fraction of a millisecond).
class TwsWatcher {
 public:
  explicit TwsWatcher(const TwsSim& sim)
      : thread_([this, &sim](std::stop_token stop) { watch(sim, stop); }) {}

  Steps steps() {
    thread_.request_stop();
    thread_.join();
    return steps_;
  }

 private:
  static std::string name_of(int id) {
    static const std::map<int, std::string> names = {
        {71, "START_API"},
        {17, "managed accounts"},
        {61, "positions"},
        {64, "cancel positions"},
        {5, "open orders"},
        {15, "auto open orders"},
        {16, "all open orders"},
        {62, "account summary"},
        {63, "cancel account summary"},
        {92, "P&L"},
        {8, "order ids"},
        {49, "current time"},
        {6, "account updates"},
        {7, "executions"},
    };
    const auto found = names.find(id);
    return found != names.end() ? found->second : fmt::format("message {}", id);
  }

  void watch(const TwsSim& sim, std::stop_token stop) {
    std::set<int> seen;
    while (!stop.stop_requested()) {
      for (const auto& message : sim.received()) {
        if (seen.insert(message.id()).second) steps_.emplace_back(name_of(message.id()), Clock::now());
      }
      std::this_thread::sleep_for(200us);
    }
  }

  Steps steps_;
  std::jthread thread_;
};

// Connects `rounds` times (a new terminal and simulator each time) and adds
// each step's time since `c` was written, and the time until " CONNECTED ".
Result<void> measure_connect(bench::Report& report, const Settings& settings, bool tws) {
  std::map<std::string, std::vector<double>> samples;
  std::vector<std::string> order;
  for (int round = 0; round < settings.connect_rounds; ++round) {
    std::unique_ptr<TwsSim> tws_sim;
    if (tws) {
      auto started = TwsSim::start(talvex::sim::TwsSimConfig::demo());
      if (!started) return fail(started.error());
      tws_sim = std::move(*started);
    }
    auto started = TerminalRun::start(settings, std::move(tws_sim));
    if (!started) return fail(started.error());
    TerminalRun& run = **started;
    if (!run.screen().wait_for_text("press c to connect", kStepTimeout))
      return run.failure("no start screen");
    std::optional<TwsWatcher> watcher;
    if (tws) watcher.emplace(run.tws());
    const auto sent = run.session().write("c");
    if (!sent) return fail(sent.error());
    if (!run.screen().wait_for_text(" CONNECTED ", kStepTimeout)) return run.failure("not connected");
    Steps steps = tws ? watcher->steps() : dxtrade_steps(run.sim(), *sent);
    steps.emplace_back("\" CONNECTED \" on screen", Clock::now());
    for (const auto& [name, at] : steps) {
      if (!samples.contains(name)) order.push_back(name);
      samples[name].push_back(milliseconds(at - *sent));
    }
    if (auto quit = run.quit(); !quit) return fail(quit.error());
  }
  for (const auto& name : order) {
    report.add({.metric = fmt::format("connect {}: c → {}", tws ? "TWS" : "DXtrade", name),
                .unit = "ms",
                .stats = bench::stats_of(samples[name])});
  }
  return {};
}

// A report of what `measure` adds, with the machine's load before and after.
Result<bench::Report> measured_report(const std::function<Result<void>(bench::Report&)>& measure) {
  bench::Report report;
  report.load_before = load_average();
  if (auto measured = measure(report); !measured) return fail(measured.error());
  report.load_after = load_average();
  return report;
}

// The pty echo round trips, added to the report; their median is the floor
// of every latency.
Result<double> measure_floor(bench::Report& report, const Settings& settings) {
  auto echoes = echo_round_trips(settings);
  if (!echoes) return fail(echoes.error());
  report.add({.metric = "pty echo (floor)", .unit = "ms", .stats = bench::stats_of(*echoes)});
  return bench::stats_of(*echoes).p50;
}

Result<bench::Report> measure_connects(const Settings& settings) {
  return measured_report([&](bench::Report& report) -> Result<void> {
    for (const bool tws : {false, true}) {
      if (auto measured = measure_connect(report, settings, tws); !measured) return fail(measured.error());
    }
    return {};
  });
}

// The same quote streams through the TWS simulator, whose prices then move
// only by the stream.
Result<void> measure_ibkr_quotes(bench::Report& report, const Settings& settings, double floor) {
  auto config = talvex::sim::TwsSimConfig::demo();
  config.quote_interval = 0ms;
  auto tws = TwsSim::start(std::move(config));
  if (!tws) return fail(tws.error());
  auto started = TerminalRun::start(settings, std::move(*tws));
  if (!started) return fail(started.error());
  TerminalRun& run = **started;
  if (auto ready = run.connect_and_select("AAPL"); !ready) return fail(ready.error());
  if (auto quotes = measure_quotes(report, run, settings, floor, "IBKR"); !quotes)
    return fail(quotes.error());
  return run.quit();
}

// A fresh terminal, connected, then all the session's orders in one ORDERS
// push (a frame of megabytes), and the peak RSS that leaves behind.
Result<void> measure_one_push(bench::Report& report, const Settings& settings) {
  auto started = TerminalRun::start(settings);
  if (!started) return fail(started.error());
  TerminalRun& run = **started;
  if (auto ready = run.connect_and_select("AAPL"); !ready) return fail(ready.error());
  const int count = settings.session_orders;
  if (auto filled = fill_session(run, count, count); !filled) return fail(filled.error());
  auto rss = peak_rss(run.session(), fmt::format("{} orders in one push", grouped(count)));
  if (!rss) return fail(rss.error());
  rss->target = 40.0;
  report.add(*rss);
  return run.quit();
}

Result<bench::Report> measure_one_push_only(const Settings& settings) {
  return measured_report([&](bench::Report& report) { return measure_one_push(report, settings); });
}

// The pty floor, then the IBKR quote streams alone.
Result<bench::Report> measure_ibkr_only(const Settings& settings) {
  return measured_report([&](bench::Report& report) -> Result<void> {
    auto floor = measure_floor(report, settings);
    if (!floor) return fail(floor.error());
    return measure_ibkr_quotes(report, settings, *floor);
  });
}

// The pty floor, then the DXtrade quote streams of a connected terminal alone.
Result<bench::Report> measure_dxtrade_only(const Settings& settings) {
  return measured_report([&](bench::Report& report) -> Result<void> {
    auto floor = measure_floor(report, settings);
    if (!floor) return fail(floor.error());
    auto started = TerminalRun::start(settings);
    if (!started) return fail(started.error());
    TerminalRun& run = **started;
    if (auto ready = run.connect_and_select("AAPL"); !ready) return fail(ready.error());
    if (auto quotes = measure_quotes(report, run, settings, *floor, "connected"); !quotes)
      return fail(quotes.error());
    return run.quit();
  });
}

Result<void> measure_all(bench::Report& report, const Settings& settings) {
  auto measured_floor = measure_floor(report, settings);
  if (!measured_floor) return fail(measured_floor.error());
  const double floor = *measured_floor;

  auto started = TerminalRun::start(settings);
  if (!started) return fail(started.error());
  TerminalRun& run = **started;
  if (auto ready = run.connect_and_select("AAPL"); !ready) return fail(ready.error());
  auto connected_rss = peak_rss(run.session(), "connected");
  if (!connected_rss) return fail(connected_rss.error());
  report.add(*connected_rss);

  if (auto quotes = measure_quotes(report, run, settings, floor, "connected"); !quotes)
    return fail(quotes.error());
  if (auto keys = measure_keys(report, run, settings, floor); !keys) return fail(keys.error());

  if (auto filled = fill_session(run, settings.session_orders, 1000); !filled) return fail(filled.error());
  const auto label = fmt::format("{} more orders", settings.session_orders);
  auto full_rss = peak_rss(run.session(), label);
  if (!full_rss) return fail(full_rss.error());
  full_rss->target = 30.0;
  report.add(*full_rss);
  if (auto quotes = measure_quotes(report, run, settings, floor, label); !quotes) return fail(quotes.error());
  if (auto quit = run.quit(); !quit) return fail(quit.error());

  if (auto one_push = measure_one_push(report, settings); !one_push) return fail(one_push.error());
  return measure_ibkr_quotes(report, settings, floor);
}

Result<bench::Report> measure(const Settings& settings) {
  return measured_report([&](bench::Report& report) { return measure_all(report, settings); });
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  CLI::App app{
      "End-to-end latency of talvex-tui through a pseudo-terminal against the DXtrade and TWS simulators",
      "bench_e2e"};
  app.add_option("--tui", settings.tui, "the terminal program")->capture_default_str();
  app.add_option("--echo", settings.echo, "the echo program of the floor")->capture_default_str();
  app.add_option("--term", settings.term, "TERM of the terminal's pty")->capture_default_str();
  app.add_option("--seconds", settings.stream_seconds, "length of each quote stream")->capture_default_str();
  app.add_option("--rates", settings.rates, "quote stream rates, quotes a second")->capture_default_str();
  app.add_option("--idle-seconds", settings.idle_seconds, "length of each idle CPU window")
      ->capture_default_str();
  app.add_option("--presses", settings.key_presses, "hotkey orders placed")->capture_default_str();
  app.add_option("--orders", settings.session_orders, "orders pushed into the session")
      ->capture_default_str();
  app.add_flag("--json", settings.json, "print the figures as JSON");
  app.add_flag("--connect", settings.connect_only, "measure only the connect time, step by step");
  app.add_flag("--one-push", settings.one_push_only,
               "measure only the peak RSS after all the orders arrive in one push");
  app.add_flag("--ibkr", settings.ibkr_only, "measure only the quote streams on IBKR");
  app.add_flag("--dxtrade", settings.dxtrade_only, "measure only the quote streams on DXtrade, connected");
  app.add_option("--connect-rounds", settings.connect_rounds, "connects per simulator")
      ->capture_default_str();
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return app.exit(error);
  }
  // The terminal stores the demo login; never in the user's own keyring.
  if (std::getenv("TALVEX_SECRET_SERVICE_SANDBOX") == nullptr) {
    fmt::print(stderr, "bench_e2e: run it through scripts/bench-e2e (a private Secret Service)\n");
    return 2;
  }
  auto report = settings.connect_only    ? measure_connects(settings)
                : settings.one_push_only ? measure_one_push_only(settings)
                : settings.ibkr_only     ? measure_ibkr_only(settings)
                : settings.dxtrade_only  ? measure_dxtrade_only(settings)
                                         : measure(settings);
  if (!report) {
    fmt::print(stderr, "bench_e2e: {}\n", report.error());
    return 1;
  }
  std::fputs((settings.json ? bench::to_json(*report) : bench::to_table(*report)).c_str(), stdout);
  return 0;
}
