#pragma once
// The size and protection of an entry keyed in the order form or by a
// hotkey: the stop and target are checked against the entry's side, and a
// money risk with a stop sets the quantity. One rule for both, so a form and
// a key never disagree about what an entry may be.

#include <expected>
#include <optional>
#include <string>

#include "talvex/trading.h"

namespace talvex {

struct EntryPlan {
  Side side = Side::Buy;
  double entry = 0;                // the limit price, or the quote a market order trades at
  std::optional<double> quantity;  // the trader's own; ignored when risk sizes the entry
  std::optional<double> stop;      // stop-loss price
  std::optional<double> target;    // take-profit price
  std::optional<double> risk;      // money lost if the stop fills
};

struct SizedEntry {
  double quantity = 0;
  std::optional<Protection> protection;  // none without stop and target
  // Set when the risk sized the entry: the loss per share at the stop.
  std::optional<double> risk_per_share;

  friend bool operator==(const SizedEntry&, const SizedEntry&) = default;
};

// Checks `plan` and sizes it. With a risk and a stop the quantity is
// floor(risk ÷ |entry − stop|), whole shares. Refusals, checked in this
// order: "Risk needs a stop"; "Stop {stop} must be below the entry {entry}
// for a buy" (above for a sell); "Target {target} must be above the entry
// {entry} for a buy" (below for a sell); "Stop {stop} must be above 0" (the
// same for a target); "Risk {risk} is less than one share at
// {distance}/sh". Without a risk the quantity is the plan's (the caller
// has checked it; none counts as 0).
std::expected<SizedEntry, std::string> size_entry(const EntryPlan& plan);

// A price as the refusals and the form write it: two decimals, or as many
// more as the price has (up to eight).
std::string price_text(double price);

// "= 125 sh, risk 250.00 at 2.00/sh": what a risk-sized entry comes to.
std::string sizing_text(const SizedEntry& sized, double risk);

}  // namespace talvex
