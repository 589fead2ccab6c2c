#pragma once
// The order as the journal stores it in its raw_json column: compact JSON
// whose text stays the same across a write, a read back and a write again.

#include <string>

#include "talvex/types.h"

namespace talvex {

// The journal's compact JSON of an order: the 23 written keys in record
// order, null for absent values and for NaN or infinite floats.
// Fails only when a text is not valid UTF-8.
Result<std::string> write_order_json(const Order& order);

}  // namespace talvex
