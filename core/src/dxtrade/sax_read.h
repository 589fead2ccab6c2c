#pragma once
// Runs a SAX handler over a piece of a push frame, for the readers that fill
// their records as the text is parsed instead of building a JSON tree.

#include <string_view>

#include "talvex/json_record.h"

namespace talvex::dxtrade {

// False when the text is not JSON, the handler stopped, or anything threw.
template <class Handler>
bool sax_read(std::string_view text, Handler& handler) noexcept {
  try {
    return Json::sax_parse(text, &handler, Json::input_format_t::json, true, false);
  } catch (...) {
    return false;
  }
}

}  // namespace talvex::dxtrade
