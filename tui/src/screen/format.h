#pragma once
// How figures, quantities, times and key texts are written on screen.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "talvex/types.h"
#include "ui/style.h"

namespace talvex {

// "{:.N}" of a figure; NaN is spelled "NaN".
std::string decimals(double value, int places);

// A figure with two decimals, "--" when absent.
std::string fmt(std::optional<double> value);
// Two decimals, Green when >= 0, Red when negative or not a number;
// "--" in DarkGray when absent.
std::pair<std::string, ui::Color> fmt_colored(std::optional<double> value);

// A quantity shown as a whole number: truncated toward zero, saturating at
// the int64 limits, NaN as 0.
int64_t saturating_int(double value);

// A configured key text as shown on screen: "Shift+" → "S-", "Alt+" → "M-",
// "Ctrl+" → "C-".
std::string hotkey_label(std::string_view key_text);

// The account as named on screen: its code, else its id.
std::string_view account_label(const Account& account);
// "PAPER" for a present paper_money = true, "LIVE" otherwise.
std::string_view account_kind(const Account& account);

// The status line after a failed action: a refusal's text as it stands,
// anything else behind `prefix` ("Cancel error: config error: …").
std::string failure_status(std::string_view prefix, const Error& error);

// An order's time as shown in its row: the clock part of an ISO-8601 time
// (bytes 11 to 18) when the text is that long, the text itself otherwise,
// "--" without a time.
std::string display_time(const Order& order);

}  // namespace talvex
