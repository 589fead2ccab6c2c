/*
 * Converts order enums to and from their upper-case texts through one constant table per enum. The
 * public functions hand their table to two linear searches, one by enum value and one by text, so
 * a row serves both directions. A search without a match yields an empty text or no value, except
 * that an unknown status text becomes Other.
 */
#include "talvex/vocabulary.h"

#include <algorithm>
#include <array>
#include <utility>

namespace talvex {
namespace {

// Row order matters where a value repeats, since both searches stop at the first match.
template <class Enum, size_t N>
using TextTable = std::array<std::pair<Enum, std::string_view>, N>;

constexpr TextTable<Side, 2> kSides = {{{Side::Buy, "BUY"}, {Side::Sell, "SELL"}}};

constexpr TextTable<OrderType, 4> kOrderTypes = {{
    {OrderType::Market, "MARKET"},
    {OrderType::Limit, "LIMIT"},
    {OrderType::Stop, "STOP"},
    {OrderType::StopLimit, "STOP_LIMIT"},
}};

constexpr TextTable<TimeInForce, 3> kTifs = {{
    {TimeInForce::Day, "DAY"},
    {TimeInForce::Gtc, "GTC"},
    {TimeInForce::Ioc, "IOC"},
}};

constexpr TextTable<PositionEffect, 2> kPositionEffects = {{
    {PositionEffect::Opening, "OPENING"},
    {PositionEffect::Closing, "CLOSING"},
}};

// The first text of a status is the one it is written as.
constexpr TextTable<OrderStatus, 8> kStatuses = {{
    {OrderStatus::Pending, "PENDING"},
    {OrderStatus::Working, "WORKING"},
    {OrderStatus::Filled, "FILLED"},
    {OrderStatus::Completed, "COMPLETED"},
    {OrderStatus::Cancelled, "CANCELLED"},
    {OrderStatus::Cancelled, "CANCELED"},
    {OrderStatus::Rejected, "REJECTED"},
    {OrderStatus::Expired, "EXPIRED"},
}};

template <class Enum, size_t N>
std::string_view text_of(const TextTable<Enum, N>& table, Enum value) {
  const auto found = std::ranges::find(table, value, &std::pair<Enum, std::string_view>::first);
  // An empty text means the value has no row, as with OrderStatus::Other.
  return found == table.end() ? std::string_view() : found->second;
}

template <class Enum, size_t N>
std::optional<Enum> value_of(const TextTable<Enum, N>& table, std::string_view text) {
  // The comparison is exact: "buy" does not find the "BUY" row.
  const auto found = std::ranges::find(table, text, &std::pair<Enum, std::string_view>::second);
  if (found == table.end()) return std::nullopt;
  return found->first;
}

}  // namespace

std::string_view side_text(Side side) {
  return text_of(kSides, side);
}
std::optional<Side> parse_side(std::string_view text) {
  return value_of(kSides, text);
}

std::string_view order_type_text(OrderType type) {
  return text_of(kOrderTypes, type);
}
std::optional<OrderType> parse_order_type(std::string_view text) {
  return value_of(kOrderTypes, text);
}

std::string_view tif_text(TimeInForce tif) {
  return text_of(kTifs, tif);
}
std::optional<TimeInForce> parse_tif(std::string_view text) {
  return value_of(kTifs, text);
}

std::string_view position_effect_text(PositionEffect effect) {
  return text_of(kPositionEffects, effect);
}
std::optional<PositionEffect> parse_position_effect(std::string_view text) {
  return value_of(kPositionEffects, text);
}

// Not a strict inverse of parse_order_status: "CANCELED" parses to Cancelled, which is written
// back as "CANCELLED".
std::string_view order_status_text(OrderStatus status) {
  return text_of(kStatuses, status);
}
OrderStatus parse_order_status(std::string_view text) {
  return value_of(kStatuses, text).value_or(OrderStatus::Other);
}

// Other counts as not final, so an order whose status text was not recognised is not taken for
// finished.
bool is_final(OrderStatus status) {
  switch (status) {
    case OrderStatus::Filled:
    case OrderStatus::Completed:
    case OrderStatus::Cancelled:
    case OrderStatus::Rejected:
    case OrderStatus::Expired:
      return true;
    case OrderStatus::Pending:
    case OrderStatus::Working:
    case OrderStatus::Other:
      return false;
  }
  // A value that matches no case also counts as not final.
  return false;
}

}  // namespace talvex
