/*
 * Turns parsed JSON into typed records and holds small helpers for times, protection prices and
 * quotes. Orders and their legs are read from compile-time field lists, while the other records
 * name their fields one by one. Either way a RecordReader fills the members and its finish call
 * hands back the record or the error. Field names must match the JSON keys exactly.
 */
#include "talvex/types.h"

#include <chrono>
#include <type_traits>

#include "talvex/order_fields.h"

namespace talvex {

namespace {

// A record read member by member from its field list.
template <class Record>
Result<Record> read_listed_record(const Json& value) {
  RecordReader r(value);
  Record record;
  // The rule of each field is a compile-time constant, so only the matching reader call is
  // compiled for it; the others would not fit the member's type.
  FieldList<Record>::for_each([&](const auto& field) {
    using Field = std::remove_cvref_t<decltype(field)>;
    auto& member = record.*field.member;
    if constexpr (Field::rule == FieldRule::Text) {
      r.text(field.name, member);
    } else if constexpr (Field::rule == FieldRule::IdText) {
      r.string_or_number_text(field.name, member);
    } else if constexpr (Field::rule == FieldRule::Integer) {
      r.integer(field.name, member);
    } else if constexpr (Field::rule == FieldRule::Boolean) {
      r.boolean(field.name, member);
    } else if constexpr (Field::rule == FieldRule::Number) {
      r.lenient_number(field.name, member);
    } else if constexpr (Field::rule == FieldRule::Any) {
      r.any(field.name, member);
    } else {
      // A newly added rule without a branch of its own stops the build here instead of being read
      // as a list.
      static_assert(Field::rule == FieldRule::Records);
      using Item = std::remove_cvref_t<decltype(member)>::value_type::value_type;
      // The member is an optional vector, so two value_type steps reach its item type. That type
      // needs a FieldList too, because the same function reads the items.
      r.list(field.name, member, &read_listed_record<Item>);
    }
  });
  // No read above is checked on its own; a field that broke its rule comes out here as the error
  // for the whole record.
  return r.finish(std::move(record));
}

}  // namespace

Result<OrderLeg> read_order_leg(const Json& value) {
  return read_listed_record<OrderLeg>(value);
}

Result<Order> read_order(const Json& value) {
  return read_listed_record<Order>(value);
}

Result<PositionKey> read_position_key(const Json& value) {
  RecordReader r(value);
  PositionKey key;
  // The id may arrive as a number, so 42 is stored as the text "42" and can be compared with an
  // instrument's id.
  r.string_or_number_text("instrumentId", key.instrumentId);
  r.text("positionCode", key.positionCode);
  return r.finish(std::move(key));
}

Result<Position> read_position(const Json& value) {
  RecordReader r(value);
  Position position;
  r.text("uid", position.uid);
  r.text("accountId", position.accountId);
  r.record("positionKey", position.positionKey, &read_position_key);
  // Unlike the lenient numbers of an order, a value of the wrong type here, such as "10" in
  // quotes, fails the position.
  r.float64("quantity", position.quantity);
  r.float64("cost", position.cost);
  r.float64("costBasis", position.costBasis);
  r.float64("openCost", position.openCost);
  r.float64("marginRate", position.marginRate);
  r.integer("time", position.time);
  r.integer("modifiedTime", position.modifiedTime);
  r.text("userLogin", position.userLogin);
  // Kept as raw JSON because it can be a bare price or an object; protection_price sorts that out
  // later.
  r.any("takeProfit", position.takeProfit);
  r.any("stopLoss", position.stopLoss);
  r.text("symbol", position.symbol);
  return r.finish(std::move(position));
}

Result<Instrument> read_instrument(const Json& value) {
  RecordReader r(value);
  Instrument instrument;
  r.string_or_number_text("id", instrument.id);
  r.text("symbol", instrument.symbol);
  r.text("description", instrument.description);
  r.text("type", instrument.type);
  r.text("subtype", instrument.subtype);
  r.text("currency", instrument.currency);
  r.integer("currencyPrecision", instrument.currencyPrecision);
  r.integer("precision", instrument.precision);
  r.float64("pipsSize", instrument.pipsSize);
  r.float64("quantityIncrement", instrument.quantityIncrement);
  r.integer("quantityPrecision", instrument.quantityPrecision);
  r.float64("priceIncrement", instrument.priceIncrement);
  r.float64("lotSize", instrument.lotSize);
  r.float64("multiplier", instrument.multiplier);
  r.boolean("open", instrument.open);
  r.text("tradingHours", instrument.tradingHours);
  r.text_map("additionalFields", instrument.additionalFields);
  return r.finish(std::move(instrument));
}

Result<AccountMetrics> read_account_metrics(const Json& value) {
  RecordReader r(value);
  AccountMetrics metrics;
  // These are strict numbers as well: a quoted "NaN" refuses the metrics instead of leaving a gap.
  r.float64("availableFunds", metrics.availableFunds);
  r.float64("openPl", metrics.openPl);
  r.float64("equity", metrics.equity);
  r.float64("initialMargin", metrics.initialMargin);
  r.float64("maintenanceMargin", metrics.maintenanceMargin);
  r.float64("netLiquidation", metrics.netLiquidation);
  r.float64("cashWithoutLoan", metrics.cashWithoutLoan);
  r.float64("stockBuyingPower", metrics.stockBuyingPower);
  r.float64("settledFunds", metrics.settledFunds);
  r.float64("dayClosedPl", metrics.dayClosedPl);
  r.float64("dayNetPl", metrics.dayNetPl);
  r.float64("dayOpenPl", metrics.dayOpenPl);
  return r.finish(std::move(metrics));
}

Result<std::vector<Order>> read_orders(const Json& value) {
  return read_list(value, &read_order);
}
Result<std::vector<Position>> read_positions(const Json& value) {
  return read_list(value, &read_position);
}
Result<std::vector<Instrument>> read_instruments(const Json& value) {
  return read_list(value, &read_instrument);
}

std::string epoch_ms_to_iso(int64_t ms) {
  using namespace std::chrono;
  // floor: a time before the epoch keeps its whole second below it.
  int64_t seconds = ms / 1000 - (ms % 1000 < 0 ? 1 : 0);
  // Division truncates towards zero, so days before the epoch need the same correction as seconds.
  // For ms = -1, seconds is -1, days is -1 and second_of_day is 86399, which prints as
  // 1969-12-31T23:59:59Z.
  int64_t days = seconds / 86400 - (seconds % 86400 < 0 ? 1 : 0);
  int64_t second_of_day = seconds - days * 86400;
  // Four-digit years only; anything else is outside the format's range.
  constexpr int64_t first_day = -719528;  // 0000-01-01
  constexpr int64_t last_day = 2932896;   // 9999-12-31
  // The check has to come before the calendar conversion, whose types hold only a limited range of
  // days and years.
  if (days < first_day || days > last_day) return "";
  // The local variable days hides the chrono type of that name, hence the qualified name.
  year_month_day date{sys_days{std::chrono::days{days}}};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     second_of_day / 3600, second_of_day / 60 % 60, second_of_day % 60);
}

std::optional<double> protection_price(const std::optional<Json>& protection) {
  if (!protection) return std::nullopt;
  // Points at the value itself for a bare price and moves to fixedPrice for an object, so the
  // number check at the end serves both forms. A null fixedPrice therefore gives no price.
  const Json* price = &*protection;
  if (protection->is_object()) {
    auto removed = protection->find("removed");
    // Only a boolean true counts as removed, and it wins over any fixedPrice in the same object.
    if (removed != protection->end() && removed->is_boolean() && removed->get<bool>()) return std::nullopt;
    auto fixed = protection->find("fixedPrice");
    if (fixed == protection->end()) return std::nullopt;
    price = &*fixed;
  }
  if (!price->is_number()) return std::nullopt;
  return price->get<double>();
}

// Copies over only the fields that the update carries, so folding can never clear one. The symbol
// is not compared or changed; the caller must pass quotes of the same instrument.
void fold_quote(PriceQuote& stored, const PriceQuote& update) {
  if (update.bid) stored.bid = update.bid;
  if (update.ask) stored.ask = update.ask;
  if (update.last) stored.last = update.last;
  if (update.timestamp) stored.timestamp = update.timestamp;
  // This tests whether the mark is present, not whether it is true, so an update with false does
  // clear a stored true.
  if (update.delayed) stored.delayed = update.delayed;
}

}  // namespace talvex
