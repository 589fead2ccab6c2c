#pragma once
// ORDERS messages read straight from their text into order records, without
// building a JSON tree of the whole message: a session's first push can carry
// every working order at once, megabytes of text.

#include <optional>
#include <string_view>

#include "push_decoder.h"

namespace talvex::dxtrade {

// The account id and the orders of a plain ORDERS envelope: an object whose
// "type" is "ORDERS" and whose "body" is a list of order objects. The orders
// are as read_orders gives them (nothing filled in from the account) and the
// account id is value_to_string of the envelope's "accountId". Returns
// nothing for every text the general reader would refuse or that this reader
// cannot match exactly (invalid JSON, another type, a field of the envelope,
// an order or a leg named twice, a mistyped field, a key named twice inside
// an id or "instruments"); the caller then reads the piece the general way.
// What it does return equals what the general reader makes of the same text.
std::optional<OrderList> read_orders_envelope(std::string_view piece);

}  // namespace talvex::dxtrade
