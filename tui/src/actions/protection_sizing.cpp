#include "actions/protection_sizing.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace talvex {
namespace {

// A quotient a hair under a whole number from binary fractions (0.3 ÷ 0.1)
// still counts as that number.
constexpr double kWholeShareSlack = 1e-9;

std::string_view side_word(Side side) {
  return side == Side::Buy ? "buy" : "sell";
}

// The stop sits on the losing side of the entry, the target on the winning
// side: below and above for a buy, the other way for a sell.
std::optional<std::string> misplaced(const EntryPlan& plan) {
  const bool buy = plan.side == Side::Buy;
  if (plan.stop && !(buy ? *plan.stop < plan.entry : *plan.stop > plan.entry)) {
    return fmt::format("Stop {} must be {} the entry {} for a {}", price_text(*plan.stop),
                       buy ? "below" : "above", price_text(plan.entry), side_word(plan.side));
  }
  if (plan.target && !(buy ? *plan.target > plan.entry : *plan.target < plan.entry)) {
    return fmt::format("Target {} must be {} the entry {} for a {}", price_text(*plan.target),
                       buy ? "above" : "below", price_text(plan.entry), side_word(plan.side));
  }
  // An offset wider than the price itself puts a sell's target or a buy's
  // stop below zero.
  if (plan.stop && !(*plan.stop > 0)) return fmt::format("Stop {} must be above 0", price_text(*plan.stop));
  if (plan.target && !(*plan.target > 0))
    return fmt::format("Target {} must be above 0", price_text(*plan.target));
  return std::nullopt;
}

}  // namespace

std::string price_text(double price) {
  std::string text = fmt::format("{:.8f}", price);
  const size_t point = text.find('.');
  if (point == std::string::npos) return text;
  const size_t last = std::max(text.find_last_not_of('0'), point + 2);
  return text.substr(0, last + 1);
}

std::string sizing_text(const SizedEntry& sized, double risk) {
  return fmt::format("= {} sh, risk {:.2f} at {}/sh", static_cast<int64_t>(sized.quantity), risk,
                     price_text(sized.risk_per_share.value_or(0)));
}

std::expected<SizedEntry, std::string> size_entry(const EntryPlan& plan) {
  if (plan.risk && !plan.stop) return std::unexpected(std::string("Risk needs a stop"));
  if (auto refusal = misplaced(plan)) return std::unexpected(std::move(*refusal));
  SizedEntry sized;
  if (plan.stop || plan.target) sized.protection = Protection{plan.stop, plan.target};
  if (!plan.risk) {
    sized.quantity = plan.quantity.value_or(0);
    return sized;
  }
  const double distance = std::abs(plan.entry - *plan.stop);
  sized.quantity = std::floor(*plan.risk / distance + kWholeShareSlack);
  if (sized.quantity < 1) {
    return std::unexpected(
        fmt::format("Risk {:.2f} is less than one share at {}/sh", *plan.risk, price_text(distance)));
  }
  sized.risk_per_share = distance;
  return sized;
}

}  // namespace talvex
