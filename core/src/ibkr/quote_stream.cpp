// The quote thread: the ticks of the session's market data lines become
// QuoteUpdated events, the same ones the other broker's quotes arrive as.

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "session.h"
#include "talvex/diagnostics.h"

namespace talvex::ibkr {

namespace {

// The price ticks a quote is made of. TWS sends the delayed forms for lines
// it serves delayed; the live ones say nothing about delay.
struct QuoteTick {
  int tick_type;
  std::optional<double> PriceQuote::*field;
  bool delayed;
};
constexpr QuoteTick kQuoteTicks[] = {
    {1, &PriceQuote::bid, false}, {2, &PriceQuote::ask, false}, {4, &PriceQuote::last, false},
    {66, &PriceQuote::bid, true}, {67, &PriceQuote::ask, true}, {68, &PriceQuote::last, true},
};

// Market data types 3 (delayed) and 4 (delayed frozen) mean delayed prices.
constexpr int kFirstDelayedType = 3;

// Notices after which a line carries nothing: not subscribed, no API
// permission, delayed data not enabled either, a competing live session,
// an unknown contract.
constexpr int kNoDataCodes[] = {354, 10089, 10168, 10197, 200};

std::optional<BrokerEvent> quote_from_tick(const tws::TickPrice& tick, const std::string& symbol) {
  auto known = std::ranges::find(kQuoteTicks, tick.tick_type, &QuoteTick::tick_type);
  // TWS sends -1 for a side without a price (no bid before the open).
  if (known == std::end(kQuoteTicks) || !(tick.price > 0)) return std::nullopt;
  PriceQuote quote;
  quote.symbol = symbol;
  quote.*(known->field) = tick.price;
  if (known->delayed) quote.delayed = true;
  return QuoteUpdated{std::move(quote)};
}

std::optional<BrokerEvent> event_for_line(const tws::InMessage& item, QuoteLines& lines) {
  if (auto* tick = std::get_if<tws::TickPrice>(&item)) {
    auto symbol = lines.symbol_of(tick->request_id);
    return symbol ? quote_from_tick(*tick, *symbol) : std::nullopt;
  }
  if (auto* type = std::get_if<tws::MarketDataType>(&item)) {
    auto symbol = lines.symbol_of(type->request_id);
    if (!symbol) return std::nullopt;
    PriceQuote quote;
    quote.symbol = *symbol;
    quote.delayed = type->type >= kFirstDelayedType;
    return QuoteUpdated{std::move(quote)};
  }
  auto* notice = std::get_if<tws::Notice>(&item);
  if (!notice) return std::nullopt;
  auto symbol = lines.symbol_of(notice->id);
  if (!symbol) return std::nullopt;
  if (std::ranges::find(kNoDataCodes, notice->code) == std::end(kNoDataCodes)) {
    diag(fmt::format("[ibkr] market data for {}: TWS notice {}: {}", *symbol, notice->code, notice->message));
    return std::nullopt;
  }
  lines.forget(notice->id);
  return MarketDataFailed{std::move(*symbol), notice->code, notice->message};
}

}  // namespace

void stream_quotes(tws::Subscription& market_data, const IbkrHandle& handle,
                   const Sender<BrokerEvent>& sender) {
  // TWS sends a line's bid, ask and last as separate ticks, usually in one
  // packet: the ticks already waiting become one quote (folded as the state
  // folds them), so the terminal draws the bid and ask of one moment
  // together, once.
  std::optional<PriceQuote> pending;
  auto send_pending = [&] {
    if (!pending) return true;
    const bool sent = sender.send(QuoteUpdated{std::move(*pending)});
    pending.reset();
    return sent;
  };
  follow(market_data, handle, sender, [&](const tws::InMessage& first) {
    for (auto item = std::optional(first); item; item = market_data.try_next()) {
      auto event = event_for_line(*item, handle.quote_lines());
      if (!event) continue;
      auto* quote = std::get_if<QuoteUpdated>(&*event);
      if (quote && pending && pending->symbol == quote->quote.symbol) {
        fold_quote(*pending, quote->quote);
        continue;
      }
      if (!send_pending()) return false;
      if (quote) {
        pending = std::move(quote->quote);
      } else if (!sender.send(std::move(*event))) {
        return false;
      }
    }
    return send_pending();
  });
}

}  // namespace talvex::ibkr
