#pragma once
// Decoding the DXtrade push channel's messages into broker events. Pure
// functions: no state is kept between frames, and no input makes them fail;
// what cannot be read is dropped (or passed on as Unhandled) with a debug
// line.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "talvex/broker.h"
#include "talvex/shared_orders.h"
#include "talvex/state.h"
#include "talvex/types.h"

namespace talvex::dxtrade {

// One account as the platform describes it.
struct DxTradeAccount {
  Json id;  // any JSON value; required on the wire
  std::optional<std::string> accountCode;
  std::optional<bool> paperMoney;
  std::optional<std::string> cashType;
  std::optional<std::vector<std::string>> tradeAssetTypes;
  std::optional<std::string> currency;

  // The broker-neutral account; the id is value_to_string(id).
  Account into_normalized() &&;
};

struct AccountsBody {
  std::optional<DxTradeAccount> currentAccount;
  std::vector<DxTradeAccount> availableAccounts;
};

struct AccountList {
  AccountsBody body;
};
struct AccountChange {
  std::string account_id;
};
struct MetricsReport {
  AccountMetrics metrics;
  std::string account_id;
};
struct OrderList {
  std::string account_id;
  SharedOrders orders;
};
struct PositionList {
  std::string account_id;
  std::vector<Position> positions;
};
struct InstrumentList {
  std::vector<Instrument> instruments;
};
struct QuoteList {
  std::vector<PriceQuote> quotes;
};
struct TradeList {
  std::vector<PriceQuote> quotes;
};
struct ShortLocateList {
  std::vector<std::string> destinations;
};
// Any other message type, and every body that could not be read.
struct Unhandled {
  std::string type;
  Json body;
};

using DxTradeMessage = std::variant<AccountList, AccountChange, MetricsReport, OrderList, PositionList,
                                    InstrumentList, QuoteList, TradeList, ShortLocateList, Unhandled>;

// One push message: {"type": ..., "accountId": ..., "body": ...}.
struct WsEnvelope {
  std::string type;
  Json accountId;  // null when absent
  Json body;       // null when absent

  // Reads the body by the message type; an unreadable body gives Unhandled.
  DxTradeMessage into_message() &&;
};

// The broker events of one message, in the order they are to be applied.
std::vector<BrokerEvent> into_broker_events(DxTradeMessage&& message);

struct AtmosphereFrame {
  std::optional<std::string> tracking_id;  // the first UUID-shaped piece
  std::vector<DxTradeMessage> messages;    // in frame order
};

// Splits one text frame into its Atmosphere pieces ("len|{json}" messages,
// possibly back to back, and the tracking id of the first frame) and
// decodes every JSON piece.
AtmosphereFrame parse_atmosphere_frame(std::string_view text);

// An id the platform sends as an arbitrary JSON value, as text: null → "",
// a string → its content, anything else → its compact JSON.
std::string value_to_string(const Json& value);

}  // namespace talvex::dxtrade
