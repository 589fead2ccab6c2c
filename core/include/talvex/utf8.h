#pragma once

#include <string_view>

namespace talvex {

// True when `text` is well-formed UTF-8 (lead bytes and continuation bytes).
bool is_valid_utf8(std::string_view text);

}  // namespace talvex
