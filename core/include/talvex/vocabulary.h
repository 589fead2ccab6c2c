#pragma once
// The trading vocabulary: the closed sets an order is made of, as types. Text
// appears only at the edges — an adapter's wire, the journal and the screen —
// and is converted here, once, through one table per set.

#include <cstdint>
#include <optional>
#include <string_view>

namespace talvex {

enum class Side : uint8_t { Buy, Sell };
enum class OrderType : uint8_t { Market, Limit, Stop, StopLimit };
enum class TimeInForce : uint8_t { Day, Gtc, Ioc };
enum class PositionEffect : uint8_t { Opening, Closing };
// What an order's status says; Other for any text the terminal does not know.
enum class OrderStatus : uint8_t { Pending, Working, Filled, Completed, Cancelled, Rejected, Expired, Other };

// "BUY", "SELL".
std::string_view side_text(Side side);
// The side that closes what `side` opens.
constexpr Side opposite_side(Side side) {
  return side == Side::Buy ? Side::Sell : Side::Buy;
}
std::optional<Side> parse_side(std::string_view text);
// "MARKET", "LIMIT", "STOP", "STOP_LIMIT".
std::string_view order_type_text(OrderType type);
std::optional<OrderType> parse_order_type(std::string_view text);
// "DAY", "GTC", "IOC".
std::string_view tif_text(TimeInForce tif);
std::optional<TimeInForce> parse_tif(std::string_view text);
// "OPENING", "CLOSING".
std::string_view position_effect_text(PositionEffect effect);
std::optional<PositionEffect> parse_position_effect(std::string_view text);
// "PENDING", "WORKING", "FILLED", "COMPLETED", "CANCELLED", "REJECTED",
// "EXPIRED"; both spellings "CANCELLED" and "CANCELED" read as Cancelled.
// Other has no text of its own.
std::string_view order_status_text(OrderStatus status);
OrderStatus parse_order_status(std::string_view text);
// True for a status after which an order can no longer change.
bool is_final(OrderStatus status);

}  // namespace talvex
