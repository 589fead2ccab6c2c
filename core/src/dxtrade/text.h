#pragma once
// Small text helpers shared by the DXtrade modules.

#include <cstddef>
#include <string>
#include <string_view>

#include "talvex/types.h"

namespace talvex::dxtrade {

// The first `count` characters (Unicode scalar values) of UTF-8 text.
std::string_view first_chars(std::string_view text, size_t count);

// Compact JSON text; invalid UTF-8 in strings is replaced, never thrown.
std::string compact_json(const Json& value);

// A query value in application/x-www-form-urlencoded form: letters,
// digits and "*-._" kept, a blank as "+", every other byte as %XX.
std::string encode_query_value(std::string_view value);

// Response bytes as text: invalid UTF-8 sequences become U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace talvex::dxtrade
