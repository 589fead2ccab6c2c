/*
 * Turns figures, quantities, account fields, errors and order times into the short texts shown on
 * screen. The functions work from their arguments alone and keep no state between calls. Both fmt
 * and fmt_colored go through decimals, so rounding and the NaN spelling agree.
 */
#include "screen/format.h"

#include <array>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace talvex {

std::string decimals(double value, int places) {
  // The fmt library would spell this "nan", so it is caught first.
  if (std::isnan(value)) return "NaN";
  return fmt::format("{:.{}f}", value, places);
}

std::string fmt(std::optional<double> value) {
  return value ? decimals(*value, 2) : "--";
}

std::pair<std::string, ui::Color> fmt_colored(std::optional<double> value) {
  if (!value) return {"--", ui::Color::DarkGray};
  return {decimals(*value, 2), *value >= 0 ? ui::Color::Green : ui::Color::Red};
}

int64_t saturating_int(double value) {
  if (std::isnan(value)) return 0;
  // The literal is 2^63, one above the int64 maximum and exact as a double. Casting an
  // out-of-range value is undefined, so both ends return before the cast.
  if (value >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  if (value <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

std::string hotkey_label(std::string_view key_text) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kShortForms = {{
      {"Shift+", "S-"},
      {"Alt+", "M-"},
      {"Ctrl+", "C-"},
  }};
  std::string label(key_text);
  for (const auto& [from, to] : kShortForms) {
    // The search resumes behind the replacement: "Ctrl+Shift+X" ends as "C-S-X".
    for (size_t at = label.find(from); at != std::string::npos; at = label.find(from, at + to.size())) {
      label.replace(at, from.size(), to);
    }
  }
  return label;
}

std::string_view account_label(const Account& account) {
  return account.account_code ? std::string_view(*account.account_code) : std::string_view(account.id);
}

std::string_view account_kind(const Account& account) {
  return account.paper_money == true ? "PAPER" : "LIVE";
}

std::string failure_status(std::string_view prefix, const Error& error) {
  if (error.kind() == ErrorKind::Refused) return error.message();
  return fmt::format("{}{}", prefix, error);
}

std::string display_time(const Order& order) {
  const SmallText& time = order.transactionTime ? order.transactionTime : order.issueTime;
  if (!time) return "--";
  const std::string_view text = *time;
  // "2030-01-02T09:30:15Z" gives "09:30:15".
  return std::string(text.size() >= 19 ? text.substr(11, 8) : text);
}

}  // namespace talvex
