#pragma once
// The trading vocabulary: the closed sets an order is made of, as types, and
// the request the terminal hands to a broker. Text appears only at the
// edges — an adapter's wire, the journal and the screen — and is converted
// here, once, through one table per set.
//
// Order records keep the broker's own words (the journal writes them as
// received, the screen shows them); the typed views below read them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "talvex/error.h"
#include "talvex/types.h"

namespace talvex {

enum class Side : uint8_t { Buy, Sell };
enum class OrderType : uint8_t { Market, Limit, Stop, StopLimit };
enum class TimeInForce : uint8_t { Day, Gtc, Ioc };
enum class PositionEffect : uint8_t { Opening, Closing };
// What an order's status says; Other for any text the terminal does not know.
enum class OrderStatus : uint8_t { Pending, Working, Filled, Completed, Cancelled, Rejected, Expired, Other };

// "BUY", "SELL".
std::string_view side_text(Side side);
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

// What the terminal asks a broker to send. The quantity's sign is ignored:
// the side gives the direction.
struct OrderRequest {
  std::string symbol;
  Side side = Side::Buy;
  double quantity = 0;
  OrderType type = OrderType::Limit;
  std::optional<double> price;  // the limit price
  TimeInForce tif = TimeInForce::Day;
  std::optional<PositionEffect> position_effect;
  std::optional<std::string> instrument_id;

  friend bool operator==(const OrderRequest&, const OrderRequest&) = default;
};

// A limit DAY order, the kind every hotkey sends.
OrderRequest limit_day_order(std::string symbol, Side side, double quantity, double price);

// Typed views of an order record.
std::optional<Side> order_side(const Order& order);
// Absent when the order says no status.
std::optional<OrderStatus> order_status(const Order& order);
// True when the order's status is final.
bool is_final(const Order& order);
// The first leg's position effect.
std::optional<PositionEffect> order_position_effect(const Order& order);

// An order's key: its orderChainId, else its orderId (absent when neither).
std::optional<std::string> order_key(const Order& order);

// The time text orders sort and display by: transactionTime, else
// issueTime, else empty.
std::string_view order_time_key(const Order& order);

}  // namespace talvex
