// Figures of the end-to-end harness and how they are printed: a compact
// table for people, JSON for scripts.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace talvex::bench {

struct Stats {
  std::size_t count = 0;
  double p50 = 0;
  double p99 = 0;
  double max = 0;
};

// Nearest-rank percentiles of the samples (all zero when there are none).
Stats stats_of(std::vector<double> samples);

// One line of the report: a latency distribution or a single figure.
struct Metric {
  std::string metric{};
  std::string unit{};
  std::optional<Stats> stats{};
  std::optional<double> value{};       // a figure without a distribution
  std::optional<double> floor{};       // p50 of the physical floor, same unit
  std::optional<double> target{};      // the p50 (or the figure) must not exceed it
  std::optional<double> target_p99{};  // the p99 must not exceed it
  std::string note{};

  // p50 over the floor's p50, when there is a floor.
  std::optional<double> ratio() const;
  // Whether the targets hold; nothing when there is no target.
  std::optional<bool> met() const;
};

struct Report {
  std::vector<Metric> metrics;
  std::string load_before;  // /proc/loadavg at start and end
  std::string load_after;

  void add(Metric metric) { metrics.push_back(std::move(metric)); }
};

std::string to_table(const Report& report);
std::string to_json(const Report& report);

}  // namespace talvex::bench
