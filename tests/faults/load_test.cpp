// A minute of heavy traffic: 10,000 quotes a second while a new order is
// pushed every 100 ms. The terminal keeps answering keys, its memory stays
// flat, and every pushed order reaches the journal.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <ranges>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "journal_read.h"
#include "terminal_run.h"

namespace talvex::faults {
namespace {

// How long a key may take to show its answer on the screen. Sanitizers
// slow everything several times over; there only a hang is caught.
#ifdef TALVEX_FAULTS_SANITIZED
constexpr auto kKeyAnswerBound = 2000ms;
#else
constexpr auto kKeyAnswerBound = 100ms;
#endif

nlohmann::json pushed_order(int n) {
  return {{"account", "P1001"},
          {"orderId", fmt::format("L{}", n)},
          {"orderChainId", fmt::format("L{}", n)},
          {"version", 1},
          {"instrument", "AAPL"},
          {"type", "LIMIT"},
          {"status", "WORKING"},
          {"quantity", 1},
          {"limitPrice", 1.0}};
}

TEST(Load, QuoteFloodWithOrderPushesForAMinute) {
  REQUIRE_PRIVATE_SECRET_SERVICE();
  sim::DxSimOptions options;
  options.knobs.record_frames = false;
  auto sim = start_quiet_sim(std::move(options));
  ASSERT_TRUE(sim);
  TerminalRun run({.base_url = sim->base_url()});
  ASSERT_TRUE(run.start());
  ASSERT_TRUE(run.wait_for("DISCONNECTED"));
  ASSERT_TRUE(run.connect()) << run.pty().output();

  sim->start_quote_stream({.symbol = "AAPL", .per_second = 10'000.0});
  std::atomic<int> pushed{0};
  std::jthread pusher([&](std::stop_token stop) {
    auto next = std::chrono::steady_clock::now();
    while (!stop.stop_requested()) {
      int n = pushed.load();
      sim->push("ORDERS", "P1001", nlohmann::json::array({pushed_order(n)}));
      pushed = n + 1;
      next += 100ms;
      std::this_thread::sleep_until(next);
    }
  });

  const auto started = std::chrono::steady_clock::now();
  std::optional<uint64_t> rss_early;
  std::vector<std::chrono::milliseconds> answers;
  while (std::chrono::steady_clock::now() - started < 60s) {
    std::this_thread::sleep_for(2s);  // the probe's period, not a wait for a condition
    if (!rss_early && std::chrono::steady_clock::now() - started >= 10s) {
      auto usage = pty::process_usage(run.pty().pid());
      ASSERT_TRUE(usage);
      rss_early = usage->rss_kb;
    }
    auto pressed = run.pty().write("a");
    ASSERT_TRUE(pressed);
    ASSERT_TRUE(run.wait_for("Switch Account", 30s)) << "the account picker did not open";
    // The last output applied held the title: its arrival bounds the answer.
    auto shown = run.pty().arrival_of(run.screen().offset() - 1);
    ASSERT_TRUE(shown);
    answers.push_back(std::chrono::ceil<std::chrono::milliseconds>(*shown - *pressed));
    ASSERT_TRUE(run.keys_until_gone("\x1b", "Switch Account"))
        << "the account picker did not close after "
        << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
               .count()
        << " s; answers so far (ms): "
        << fmt::format("{}",
                       fmt::join(answers | std::views::transform([](auto ms) { return ms.count(); }), " "))
        << "\n"
        << run.screen().update().text();
  }
  auto usage = pty::process_usage(run.pty().pid());
  ASSERT_TRUE(usage);
  pusher.request_stop();
  pusher.join();
  sim->stop_quote_stream();

  // Sanitizers slow the terminal below this rate: it falls behind the
  // stream (and their allocator keeps freed memory), so only its answers to
  // keys are checked there.
#ifndef TALVEX_FAULTS_SANITIZED
  const int orders = pushed.load();
  EXPECT_GE(orders, 500);
  EXPECT_GE(sim->quote_stream_sent(), 500'000u);
  EXPECT_TRUE(eventually(
      [&] {
        auto ids = journalled_ids(run.journal_path());
        for (int n = 0; n < orders; ++n)
          if (!ids.contains(fmt::format("L{}", n))) return false;
        return true;
      },
      60s))
      << journalled_ids(run.journal_path()).size() << " of " << orders << " pushed orders journalled";
  // Flat: a little growth for caches filling, nothing that grows with the
  // number of quotes (600,000 of them).
  EXPECT_LE(usage->rss_kb, *rss_early + *rss_early / 4 + 16 * 1024)
      << "RSS " << *rss_early << " kB after 10 s, " << usage->rss_kb << " kB at the end";
#endif

  ASSERT_TRUE(run.pty().write("q"));
  EXPECT_TRUE(run.pty().wait_exit(20s));

  auto slowest = *std::ranges::max_element(answers);
  EXPECT_LE(slowest, kKeyAnswerBound)
      << fmt::format("answers (ms): {}",
                     fmt::join(answers | std::views::transform([](auto ms) { return ms.count(); }), " "));
}

}  // namespace
}  // namespace talvex::faults
