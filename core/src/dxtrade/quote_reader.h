#pragma once
// QUOTE messages read straight from their text, without building a JSON
// tree: the platform streams thousands of them per second.

#include <optional>
#include <string_view>

#include "push_decoder.h"

namespace talvex::dxtrade {

// The quotes of a plain QUOTE envelope: an object whose "type" is "QUOTE"
// and whose "body" is a list of flat quote objects. Returns nothing for
// anything else, and for every text the general reader would refuse or read
// differently (invalid JSON, a field named twice, a mistyped field, a value
// nested inside a quote, a body that is not a list); the caller then reads
// the piece the general way. What it does return equals the general reader's
// QuoteList for the same text.
std::optional<QuoteList> read_quote_message(std::string_view piece);

}  // namespace talvex::dxtrade
