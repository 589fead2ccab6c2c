/*
 * Moves a bid and ask per symbol by a seeded random walk and keeps a tape of trades beside them.
 * Quotes change through set_mid or set_price, while record_trade alone feeds volume and stretches
 * the day's range after construction. The item methods turn the current state into JSON and give
 * null for an unknown symbol.
 */
#include "market.h"

#include <algorithm>
#include <cmath>

namespace talvex::sim {

namespace {

// Per-step volatility of the walk, and the share of steps that print a trade.
constexpr double kStepVolatility = 0.0004;
constexpr double kTradeChance = 0.4;

// A mid of 189.50 gives 0.0379, rounded to 0.04. A mid of 20 would round to zero, so one cent is
// the floor and bid and ask never meet.
double spread_for(double mid) {
  return std::max(0.01, to_cents(mid * 0.0002));
}

}  // namespace

double to_cents(double value) {
  return std::round(value * 100.0) / 100.0;
}

Market::Market(const std::vector<DxSimInstrument>& instruments, uint64_t seed, int64_t now_ms)
    : random_(seed) {
  for (const auto& instrument : instruments) {
    SymbolQuote quote;
    quote.previous_close = to_cents(instrument.price * 0.995);
    quote.day_open = to_cents(instrument.price);
    quote.day_high = quote.day_open;
    quote.day_low = quote.day_open;
    set_mid(quote, instrument.price, now_ms);
    quote.last = quote.day_open;
    quote.trade_time = now_ms;
    // emplace keeps the first entry, so a repeated symbol in the list is ignored.
    quotes_.emplace(instrument.symbol, quote);
  }
}

const SymbolQuote* Market::find(std::string_view symbol) const {
  auto it = quotes_.find(symbol);
  return it == quotes_.end() ? nullptr : &it->second;
}

void Market::set_mid(SymbolQuote& quote, double mid, int64_t now_ms) {
  double spread = spread_for(mid);
  quote.bid = to_cents(mid - spread / 2);
  // The ask is built on the rounded bid, not on the mid, so the spread survives the rounding.
  quote.ask = to_cents(quote.bid + spread);
  quote.quote_time = now_ms;
}

void Market::step(int64_t now_ms) {
  std::normal_distribution<double> move(0.0, kStepVolatility);
  std::uniform_real_distribution<double> chance(0.0, 1.0);
  std::uniform_int_distribution<int64_t> size(1, 50);
  for (auto& [symbol, quote] : quotes_) {
    // The walk restarts from the middle of the stored quote, so a price forced by set_price
    // carries on from there. The exponential keeps the factor positive.
    double mid = (quote.bid + quote.ask) / 2 * std::exp(move(random_));
    // The floor of 0.05 keeps the bid above zero after the spread is taken off.
    set_mid(quote, std::max(0.05, mid), now_ms);
    if (chance(random_) < kTradeChance) {
      bool at_ask = chance(random_) < 0.5;
      // Sizes run from 10 to 500 in tens.
      record_trade(symbol, at_ask ? quote.ask : quote.bid, static_cast<double>(size(random_) * 10), now_ms);
      quote.last_direction = at_ask ? 1 : -1;
    }
  }
}

void Market::set_price(std::string_view symbol, double bid, double ask, int64_t now_ms) {
  auto it = quotes_.find(symbol);
  if (it == quotes_.end()) return;
  it->second.bid = bid;
  it->second.ask = ask;
  it->second.quote_time = now_ms;
}

void Market::record_trade(std::string_view symbol, double price, double quantity, int64_t now_ms) {
  auto it = quotes_.find(symbol);
  if (it == quotes_.end()) return;
  SymbolQuote& quote = it->second;
  quote.last = price;
  // The sign is dropped, so volume grows for sells as well as buys.
  quote.last_quantity = static_cast<int64_t>(std::llround(std::fabs(quantity)));
  quote.volume += quote.last_quantity;
  quote.day_high = std::max(quote.day_high, price);
  quote.day_low = std::min(quote.day_low, price);
  quote.trade_time = now_ms;
}

nlohmann::json Market::quote_item(std::string_view symbol) const {
  const SymbolQuote* quote = find(symbol);
  if (quote == nullptr) return nullptr;
  return {{"symbol", symbol},
          {"bid", quote->bid},
          {"ask", quote->ask},
          {"markPrice", to_cents((quote->bid + quote->ask) / 2)},
          {"date", quote->quote_time}};
}

nlohmann::json Market::trade_item(std::string_view symbol) const {
  const SymbolQuote* quote = find(symbol);
  if (quote == nullptr) return nullptr;
  return {{"symbol", symbol},          {"last", quote->last},
          {"volume", quote->volume},   {"quantity", quote->last_quantity},
          {"time", quote->trade_time}, {"lastDirection", quote->last_direction}};
}

nlohmann::json Market::summary_item(std::string_view symbol) const {
  const SymbolQuote* quote = find(symbol);
  if (quote == nullptr) return nullptr;
  return {{"symbol", symbol},           {"dayHigh", quote->day_high}, {"dayLow", quote->day_low},
          {"dayOpen", quote->day_open}, {"dayClosePrice", nullptr},   {"prevDayClose", quote->previous_close},
          {"openInterest", 0},          {"quantity", quote->volume}};
}

}  // namespace talvex::sim
