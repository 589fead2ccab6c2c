// CookieJar::merge_from_response on Set-Cookie values, one per input line.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "auth.h"
#include "check.h"

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

bool trimmed(std::string_view text) {
  return text.empty() || (!is_blank(text.front()) && !is_blank(text.back()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace talvex::dxtrade;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  http::Response response;
  for (size_t start = 0; start <= input.size();) {
    size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    response.set_cookies.emplace_back(input.substr(start, end - start));
    start = end + 1;
  }

  CookieJar jar;
  jar.merge_from_response(response);
  FUZZ_CHECK(jar.cookies().size() <= response.set_cookies.size());
  for (const auto& [name, value] : jar.cookies()) {
    // Only the pair before the first ";" is kept; attributes never leak in.
    FUZZ_CHECK(name.find(';') == std::string::npos && value.find(';') == std::string::npos);
    FUZZ_CHECK(name.find('=') == std::string::npos);
    FUZZ_CHECK(trimmed(name) && trimmed(value));
  }
  FUZZ_CHECK(jar.to_header_string().empty() == jar.cookies().empty());

  // The later value wins, so the same answer merged again changes nothing.
  auto before = jar.cookies();
  jar.merge_from_response(response);
  FUZZ_CHECK(jar.cookies() == before);
  return 0;
}
