// The quotes: the ticks of the session's market data lines become
// QuoteUpdated events, the same ones the other broker's quotes arrive as,
// on the connection's reader thread itself.

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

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

// What TWS last said of each open line, by ticker id: a new line starts
// with nothing known. Each quote sent is a line's whole picture, so a side
// that TWS withdrew is absent from it.
class LinePictures {
 public:
  // Takes a tick or a data type into its line's picture; the symbol whose
  // picture changed, if any.
  std::optional<std::string> take(const tws::InMessage& item, const QuoteLines& lines) {
    if (auto* tick = std::get_if<tws::TickPrice>(&item)) {
      auto known = std::ranges::find(kQuoteTicks, tick->tick_type, &QuoteTick::tick_type);
      if (known == std::end(kQuoteTicks)) return std::nullopt;
      auto* picture = picture_of(tick->request_id, lines);
      if (!picture) return std::nullopt;
      // TWS sends -1 for a side without a price (no bid before the open, a
      // side withdrawn): the side is cleared. A last price stays the last.
      if (tick->price > 0) {
        picture->*(known->field) = tick->price;
      } else if (known->field == &PriceQuote::last) {
        return std::nullopt;
      } else {
        picture->*(known->field) = std::nullopt;
      }
      if (known->delayed) picture->delayed = true;
      return picture->symbol;
    }
    if (auto* type = std::get_if<tws::MarketDataType>(&item)) {
      auto* picture = picture_of(type->request_id, lines);
      if (!picture) return std::nullopt;
      picture->delayed = type->type >= kFirstDelayedType;
      return picture->symbol;
    }
    return std::nullopt;
  }

  // The latest picture of `symbol`'s line.
  const PriceQuote* latest(const std::string& symbol) const {
    const PriceQuote* found = nullptr;
    for (const auto& [ticker_id, picture] : pictures_) {
      if (picture.symbol == symbol) found = &picture;  // ticker ids grow: the last is the newest
    }
    return found;
  }

 private:
  PriceQuote* picture_of(int ticker_id, const QuoteLines& lines) {
    auto symbol = lines.symbol_of(ticker_id);
    if (!symbol) {
      pictures_.erase(ticker_id);
      return nullptr;
    }
    auto& picture = pictures_[ticker_id];
    picture.symbol = std::move(*symbol);
    return &picture;
  }

  std::map<int, PriceQuote> pictures_;
};

// A line TWS will not serve, as MarketDataFailed; other notices of a line
// are written to the diagnostics.
std::optional<BrokerEvent> failure_of_line(const tws::InMessage& item, QuoteLines& lines) {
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

tws::ItemHandler quote_handler(std::shared_ptr<QuoteLines> lines, Sender<BrokerEvent> sender) {
  // TWS sends a line's bid, ask and last as separate ticks, usually in one
  // packet: the ticks of one read become one quote per symbol, so the
  // terminal draws the bid and ask of one moment together, once.
  return [lines = std::move(lines), sender = std::move(sender), pictures = LinePictures(),
          changed = std::vector<std::string>()](tws::ItemBatch& items) mutable {
    auto send_changed = [&] {  // symbols, in order of their first tick
      for (const auto& symbol : changed) {
        const auto* picture = pictures.latest(symbol);
        if (picture && !sender.send(QuoteUpdated{*picture, true})) return false;
      }
      changed.clear();
      return true;
    };
    for (const auto& item : items) {
      if (auto symbol = pictures.take(item, *lines)) {
        if (std::ranges::find(changed, *symbol) == changed.end()) changed.push_back(std::move(*symbol));
        continue;
      }
      auto failure = failure_of_line(item, *lines);
      if (!failure) continue;
      if (!send_changed() || !sender.send(std::move(*failure))) return false;
    }
    return send_changed();
  };
}

}  // namespace talvex::ibkr
