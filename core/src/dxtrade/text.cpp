/*
 * Cuts, encodes and repairs text one byte at a time, with UTF-8 rules where characters matter.
 * Lossy conversion asks for the length of the well-formed sequence at the front, copies or
 * replaces it, and moves on. Cutting merely looks for bytes that begin a character, so it does not
 * validate its input.
 */
#include "text.h"

namespace talvex::dxtrade {
namespace {

bool is_continuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// Length of the well-formed UTF-8 sequence at the start of `text`, or 0
// (overlong forms, surrogates and values above U+10FFFF are not well-formed).
size_t sequence_length(std::string_view text) {
  // The cast matters where char is signed: bytes from 0x80 up would compare as negative. The text
  // must not be empty, as byte 0 is read unchecked.
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                  : lead >= 0xE0 && lead <= 0xEF ? 3
                  : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                 : 0;
  if (length == 0 || length > text.size()) return 0;
  // Four lead bytes narrow the range of the second byte: 0xE0 and 0xF0 to shut out overlong forms,
  // 0xED surrogates, 0xF4 values above U+10FFFF.
  unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
  unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
  if (byte(1) < low || byte(1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (!is_continuation(byte(i))) return 0;
  }
  return length;
}

}  // namespace

std::string_view first_chars(std::string_view text, size_t count) {
  size_t end = 0;
  for (size_t seen = 0; end < text.size(); ++end) {
    if (is_continuation(static_cast<unsigned char>(text[end]))) continue;
    // Stops at the first byte of the character after the last wanted one, so that one keeps all
    // its continuation bytes.
    if (seen++ == count) break;
  }
  return text.substr(0, end);
}

std::string compact_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string encode_query_value(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    auto byte = static_cast<unsigned char>(c);
    bool alnum = (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z');
    if (alnum || c == '*' || c == '-' || c == '.' || c == '_') {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    size_t length = sequence_length(bytes);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      // Always consumes at least one byte, so the loop advances; stray continuation bytes that
      // follow share the same mark.
      length = 1;
      while (length < bytes.size() && is_continuation(static_cast<unsigned char>(bytes[length]))) ++length;
    } else {
      out.append(bytes.substr(0, length));
    }
    bytes.remove_prefix(length);
  }
  return out;
}

}  // namespace talvex::dxtrade
