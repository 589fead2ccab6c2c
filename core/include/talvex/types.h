#pragma once
// Broker-neutral records. Field names follow the DXtrade JSON vocabulary;
// every field is optional (absent = the broker did not say) except
// Account::id and PriceQuote::symbol. An order's texts with few distinct
// values are pooled (PooledText), since a session holds thousands of orders;
// those that are words of the trading vocabulary are Spelled: the broker's
// spelling, kept for the journal and the screen, with its typed value. An
// order's numbers are OptionalNumbers (8 bytes each), its ids and times
// SmallTexts (24 bytes, in place up to 23 characters).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "talvex/error.h"
#include "talvex/json_record.h"
#include "talvex/optional_number.h"
#include "talvex/pooled_text.h"
#include "talvex/small_text.h"

namespace talvex {

struct OrderLeg {
  PooledText instrument;
  Spelled<PositionEffect> positionEffect;
  OptionalNumber price;
  OptionalNumber legRatio;
  OptionalNumber quantity;
  OptionalNumber filledQuantity;
  OptionalNumber remainingQuantity;
  OptionalNumber averagePrice;

  friend bool operator==(const OrderLeg&, const OrderLeg&) = default;
};

// A link between orders the broker keeps together: a protective order
// names its entry with linkType "PARENT"; the entry names each of its
// protective orders with "CHILD".
struct OrderLink {
  PooledText linkType;
  SmallText linkedOrder;          // the linked order's orderId
  SmallText linkedClientOrderId;  // the linked order's clientOrderId

  friend bool operator==(const OrderLink&, const OrderLink&) = default;
};

struct Order {
  PooledText account;
  SmallText orderId;
  SmallText orderCode;
  std::optional<int64_t> version;
  SmallText clientOrderId;
  PooledText actionCode;
  std::optional<int64_t> legCount;
  Spelled<OrderType> type;
  PooledText instrument;
  Spelled<OrderStatus> status;
  std::optional<bool> finalStatus;
  Spelled<Side> side;
  Spelled<TimeInForce> tif;
  std::optional<std::vector<OrderLeg>> legs;
  SmallText issueTime;
  SmallText transactionTime;
  SmallText orderChainId;
  OptionalNumber quantity;
  OptionalNumber limitPrice;
  OptionalNumber averagePrice;
  OptionalNumber filledQuantity;
  OptionalNumber remainingQuantity;
  Spelled<TimeInForce> timeInForce;
  std::optional<JsonText> instruments;  // the platform's map of the order's instruments
  std::optional<int64_t> createdTime;
  std::optional<int64_t> modifiedTime;
  std::optional<int64_t> lastFillTime;
  std::optional<std::vector<OrderLink>> links;

  friend bool operator==(const Order&, const Order&) = default;
};

struct PositionKey {
  std::optional<std::string> instrumentId;
  std::optional<std::string> positionCode;

  friend bool operator==(const PositionKey&, const PositionKey&) = default;
};

struct Position {
  std::optional<std::string> uid;
  std::optional<std::string> accountId;
  std::optional<PositionKey> positionKey;
  std::optional<double> quantity;
  std::optional<double> cost;
  std::optional<double> costBasis;
  std::optional<double> openCost;
  std::optional<double> marginRate;
  std::optional<int64_t> time;
  std::optional<int64_t> modifiedTime;
  std::optional<std::string> userLogin;
  std::optional<Json> takeProfit;  // as the platform reports it; see protection_price
  std::optional<Json> stopLoss;
  std::optional<std::string> symbol;

  friend bool operator==(const Position&, const Position&) = default;
};

// The price of a position's takeProfit or stopLoss as the platform reports
// it: a number, or an object whose "fixedPrice" is one (an object marked
// "removed" has none). Absent for anything else.
std::optional<double> protection_price(const std::optional<Json>& protection);

struct Instrument {
  std::optional<std::string> id;
  std::optional<std::string> symbol;
  std::optional<std::string> description;
  std::optional<std::string> type;
  std::optional<std::string> subtype;
  std::optional<std::string> currency;
  std::optional<int32_t> currencyPrecision;
  std::optional<int32_t> precision;
  std::optional<double> pipsSize;
  std::optional<double> quantityIncrement;
  std::optional<int32_t> quantityPrecision;
  std::optional<double> priceIncrement;
  std::optional<double> lotSize;
  std::optional<double> multiplier;
  std::optional<bool> open;
  std::optional<std::string> tradingHours;
  std::optional<std::map<std::string, std::string>> additionalFields;

  friend bool operator==(const Instrument&, const Instrument&) = default;
};

struct AccountMetrics {
  std::optional<double> availableFunds;
  std::optional<double> openPl;  // unrealized P&L
  std::optional<double> equity;
  std::optional<double> initialMargin;
  std::optional<double> maintenanceMargin;
  std::optional<double> netLiquidation;
  std::optional<double> cashWithoutLoan;
  std::optional<double> stockBuyingPower;  // shown as "BP"
  std::optional<double> settledFunds;
  std::optional<double> dayClosedPl;  // the day's realized P&L
  std::optional<double> dayNetPl;
  std::optional<double> dayOpenPl;

  friend bool operator==(const AccountMetrics&, const AccountMetrics&) = default;
};

// Built by the adapters, never read from JSON.
struct Account {
  std::string id;
  std::optional<std::string> account_code;
  std::optional<std::string> cash_type;
  std::optional<std::vector<std::string>> trade_asset_types;
  std::optional<std::string> currency;
  // The live-account guard trusts only a present true.
  std::optional<bool> paper_money;

  friend bool operator==(const Account&, const Account&) = default;
};

// An absent field in a quote update leaves the stored value unchanged.
struct PriceQuote {
  std::string symbol;
  std::optional<double> bid;
  std::optional<double> ask;
  std::optional<double> last;
  std::optional<int64_t> timestamp;
  // True when the broker serves this symbol's prices delayed (IBKR without a
  // live subscription); absent when the broker does not say.
  std::optional<bool> delayed{};

  friend bool operator==(const PriceQuote&, const PriceQuote&) = default;
};

// Folds a later quote of the same symbol into what is known: each value the
// update carries replaces the stored one; absent values keep it.
void fold_quote(PriceQuote& stored, const PriceQuote& update);

struct SymbolSuggest {
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::string> type;
  // Where it is listed (IBKR's primary exchange); the platform's search
  // does not say.
  std::optional<std::string> exchange{};

  friend bool operator==(const SymbolSuggest&, const SymbolSuggest&) = default;
};

// ---------------------------------------------------------------------------
// Reading the records from JSON (text parsed by parse_json), by the rules of
// RecordReader: a record is a JSON object; missing keys and nulls leave
// fields absent; a wrong type, an int out of range or a duplicated key fails
// the whole record with a JsonError. An order's and a leg's prices and
// quantities read leniently (anything but a number is absent); ids may be
// strings or numbers (kept as their JSON text).
Result<Order> read_order(const Json& value);
Result<OrderLeg> read_order_leg(const Json& value);
Result<Position> read_position(const Json& value);
Result<PositionKey> read_position_key(const Json& value);
Result<Instrument> read_instrument(const Json& value);
Result<AccountMetrics> read_account_metrics(const Json& value);

// A JSON array of records; any element failing fails the list.
Result<std::vector<Order>> read_orders(const Json& value);
Result<std::vector<Position>> read_positions(const Json& value);
Result<std::vector<Instrument>> read_instruments(const Json& value);

// Milliseconds since the epoch → "YYYY-MM-DDTHH:MM:SSZ" (UTC, milliseconds
// dropped); empty text outside the representable range.
std::string epoch_ms_to_iso(int64_t ms);

}  // namespace talvex
