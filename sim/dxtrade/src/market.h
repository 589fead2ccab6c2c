#pragma once
// The simulated market: one quote per symbol that moves by a random walk,
// with the day's summary figures and the last trade.

#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "talvex/sim/dxtrade_sim.h"

namespace talvex::sim {

struct SymbolQuote {
  double bid = 0;
  double ask = 0;
  double last = 0;
  int64_t last_quantity = 0;
  int64_t last_direction = 0;  // 1 when the last trade took the ask, -1 the bid
  int64_t volume = 0;
  double day_open = 0;
  double day_high = 0;
  double day_low = 0;
  double previous_close = 0;
  int64_t quote_time = 0;  // milliseconds since the epoch
  int64_t trade_time = 0;
};

class Market {
 public:
  Market(const std::vector<DxSimInstrument>& instruments, uint64_t seed, int64_t now_ms);

  bool has(std::string_view symbol) const { return quotes_.contains(std::string(symbol)); }
  const SymbolQuote* find(std::string_view symbol) const;

  // Moves every symbol one step; some symbols also trade.
  void step(int64_t now_ms);
  void set_price(std::string_view symbol, double bid, double ask, int64_t now_ms);
  // A fill of ours printed on the tape.
  void record_trade(std::string_view symbol, double price, double quantity, int64_t now_ms);

  // Wire items of the QUOTE, TRADE and SUMMARY messages.
  nlohmann::json quote_item(std::string_view symbol) const;
  nlohmann::json trade_item(std::string_view symbol) const;
  nlohmann::json summary_item(std::string_view symbol) const;

 private:
  void set_mid(SymbolQuote& quote, double mid, int64_t now_ms);

  std::map<std::string, SymbolQuote, std::less<>> quotes_;
  std::mt19937_64 random_;
};

// Rounds to whole cents.
double to_cents(double value);

}  // namespace talvex::sim
