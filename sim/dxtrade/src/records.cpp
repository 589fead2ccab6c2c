// The recorded request: lookups tests make on it.
#include <algorithm>
#include <cctype>

#include "talvex/sim/dxtrade_sim.h"

namespace talvex::sim {

namespace {

// Answers what tests and the server's handlers ask of a recorded request: its path, one query
// parameter, one header, the header names. Each call searches the stored target or header list
// afresh and changes nothing. Query names and values are decoded before use, the path stays as it
// was sent, and header names compare without regard to case.
bool same_name(std::string_view a, std::string_view b) {
  return std::ranges::equal(
      a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// Returns -1 for anything but a hex digit, which lets percent_decode keep a broken escape as plain
// text.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Form decoding of one query component: "%XX" escapes, "+" as a blank.
std::string percent_decode(std::string_view text) {
  std::string result;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      result += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      // "%2F" gives 2 * 16 + 15 = 47, the character "/".
      result += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      result += text[i];
    }
  }
  return result;
}

}  // namespace

std::string_view DxSimRequest::path() const {
  std::string_view view = target;
  return view.substr(0, view.find('?'));
}

std::optional<std::string> DxSimRequest::query(std::string_view name) const {
  std::string_view view = target;
  size_t start = view.find('?');
  if (start == std::string_view::npos) return std::nullopt;
  view.remove_prefix(start + 1);
  while (!view.empty()) {
    std::string_view pair = view.substr(0, view.find('&'));
    // The min covers the last pair, which has no "&" behind it to skip.
    view.remove_prefix(std::min(view.size(), pair.size() + 1));
    size_t equals = pair.find('=');
    std::string_view key = pair.substr(0, equals);
    if (percent_decode(key) != name) continue;
    // A name without "=" yields an empty string, while an absent name yields nullopt. Of a
    // repeated name the first one counts.
    return equals == std::string_view::npos ? std::string() : percent_decode(pair.substr(equals + 1));
  }
  return std::nullopt;
}

std::optional<std::string> DxSimRequest::header(std::string_view name) const {
  auto it = std::ranges::find_if(headers, [&](const auto& field) { return same_name(field.first, name); });
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> DxSimRequest::header_names() const {
  std::vector<std::string> names;
  for (const auto& [name, value] : headers) names.push_back(name);
  return names;
}

}  // namespace talvex::sim
