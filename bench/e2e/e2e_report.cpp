/*
 * Turns raw latency samples and single figures into report lines, judges them against their
 * targets and prints them twice. Samples pass through stats_of into a Metric; ratio() and met()
 * are worked out on demand from its optional fields, so the table and the JSON agree without a
 * stored verdict. Both printers only read the Report and keep its order of metrics.
 */
#include "e2e_report.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace talvex::bench {
namespace {

// Needs ascending, non-empty input: with no samples the clamp's upper bound would fall below its
// lower one. For 3 samples, 0.50 gives ceil(1.5) = 2, so index 1, and 0.99 gives ceil(2.97) = 3,
// so index 2.
double nearest_rank(const std::vector<double>& sorted, double fraction) {
  const auto rank = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(sorted.size())));
  return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

std::string number(std::optional<double> value) {
  return value ? fmt::format("{:.3f}", *value) : "-";
}

// A p99 bound is printed only next to a main target; on its own it still yields "-".
std::string target_text(const Metric& metric) {
  if (!metric.target) return "-";
  std::string text = fmt::format("{}{:g}", metric.stats ? "p50 ≤ " : "≤ ", *metric.target);
  if (metric.target_p99) text += fmt::format(", p99 ≤ {:g}", *metric.target_p99);
  return text;
}

std::string verdict(const Metric& metric) {
  const auto met = metric.met();
  return met ? (*met ? "met" : "MISSED") : "";
}

}  // namespace

Stats stats_of(std::vector<double> samples) {
  if (samples.empty()) return {};
  std::ranges::sort(samples);
  return {.count = samples.size(),
          .p50 = nearest_rank(samples, 0.50),
          .p99 = nearest_rank(samples, 0.99),
          .max = samples.back()};
}

std::optional<double> Metric::ratio() const {
  // A zero or negative floor counts as no floor, which keeps the division meaningful.
  if (!stats || !floor || *floor <= 0) return std::nullopt;
  return stats->p50 / *floor;
}

std::optional<bool> Metric::met() const {
  if (!target) return std::nullopt;
  // A single figure ignores target_p99. With a target but no figure at all the result is false,
  // not empty.
  if (!stats) return value && *value <= *target;
  // Must come before the comparison: the zeros of an empty Stats would otherwise pass any
  // non-negative target.
  if (stats->count == 0) return false;
  return stats->p50 <= *target && (!target_p99 || stats->p99 <= *target_p99);
}

std::string to_table(const Report& report) {
  std::string out = fmt::format("{:<46} {:>6} {:>9} {:>9} {:>9} {:>8} {:>8}  {:<22} {}\n", "metric", "n",
                                "p50", "p99", "max", "floor", "ratio", "target", "");
  for (const Metric& metric : report.metrics) {
    const std::string name = fmt::format("{} ({})", metric.metric, metric.unit);
    // The zeroed fallback only makes the fields readable below; spread decides whether they are
    // printed. A single figure goes in the p50 column, with "-" for n, p99 and max.
    const Stats stats = metric.stats.value_or(Stats{});
    const bool spread = metric.stats.has_value();
    out += fmt::format(
        "{:<46} {:>6} {:>9} {:>9} {:>9} {:>8} {:>8}  {:<22} {}\n", name,
        spread ? std::to_string(stats.count) : "-", spread ? number(stats.p50) : number(metric.value),
        spread ? number(stats.p99) : "-", spread ? number(stats.max) : "-", number(metric.floor),
        metric.ratio() ? fmt::format("{:.1f}x", *metric.ratio()) : "-", target_text(metric), verdict(metric));
    if (!metric.note.empty()) out += fmt::format("{:<46} {}\n", "", metric.note);
  }
  out += fmt::format("load average: {} at start, {} at end\n", report.load_before, report.load_after);
  return out;
}

std::string to_json(const Report& report) {
  nlohmann::json metrics = nlohmann::json::array();
  // Absent optionals become JSON null, so these keys exist in every entry. The distribution keys
  // and "met" are instead left out when they don't apply.
  auto optional = [](std::optional<double> value) {
    return value ? nlohmann::json(*value) : nlohmann::json();
  };
  for (const Metric& metric : report.metrics) {
    nlohmann::json entry = {{"metric", metric.metric},
                            {"unit", metric.unit},
                            {"value", optional(metric.value)},
                            {"floor", optional(metric.floor)},
                            {"ratio", optional(metric.ratio())},
                            {"target", optional(metric.target)},
                            {"target_p99", optional(metric.target_p99)},
                            {"note", metric.note}};
    if (metric.stats) {
      entry["count"] = metric.stats->count;
      entry["p50"] = metric.stats->p50;
      entry["p99"] = metric.stats->p99;
      entry["max"] = metric.stats->max;
    }
    if (const auto met = metric.met()) entry["met"] = *met;
    metrics.push_back(std::move(entry));
  }
  nlohmann::json root = {
      {"metrics", metrics}, {"load_before", report.load_before}, {"load_after", report.load_after}};
  return root.dump(2) + "\n";
}

}  // namespace talvex::bench
