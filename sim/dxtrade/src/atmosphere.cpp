/*
 * Builds text frames for the push channel: utf16_length supplies the count that atmosphere_message
 * puts before its text, and tracking_id_frame and undecodable_frames are built on that framing.
 * envelope_json and random_uuid stand apart and supply message bodies and ids.
 */
#include "atmosphere.h"

#include <random>

#include <fmt/format.h>

namespace talvex::sim {

size_t utf16_length(std::string_view utf8) {
  size_t units = 0;
  // For a character encoded as F0 9F 98 80 the lead byte adds 2 and the other three bytes add
  // nothing.
  for (unsigned char byte : utf8) {
    if ((byte & 0xC0) == 0x80) continue;  // continuation byte
    units += byte >= 0xF0 ? 2 : 1;        // four-byte sequences need a surrogate pair
  }
  return units;
}

std::string atmosphere_message(std::string_view text) {
  return fmt::format("{}|{}", utf16_length(text), text);
}

std::string envelope_json(const PushMessage& message) {
  nlohmann::json envelope = {
      {"accountId", message.account_id}, {"body", message.body}, {"type", message.type}};
  // The replace handler turns invalid UTF-8 into U+FFFD, where the default would throw.
  return envelope.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The closing bar lies outside the counted length: "abc" becomes "3|abc|".
std::string tracking_id_frame(std::string_view tracking_id) {
  return fmt::format("{}|", atmosphere_message(tracking_id));
}

std::vector<std::string> undecodable_frames() {
  return {atmosphere_message("X") + atmosphere_message(R"({"body":{}})"),
          atmosphere_message(R"({"type":"ORD)")};
}

std::string random_uuid() {
  thread_local std::mt19937_64 random{std::random_device{}()};
  uint64_t high = random(), low = random();
  high = (high & 0xFFFF'FFFF'FFFF'0FFFull) | 0x4000ull;               // version 4
  low = (low & 0x3FFF'FFFF'FFFF'FFFFull) | 0x8000'0000'0000'0000ull;  // RFC 4122 variant
  return fmt::format("{:08x}-{:04x}-{:04x}-{:04x}-{:012x}", high >> 32, (high >> 16) & 0xFFFF, high & 0xFFFF,
                     low >> 48, low & 0xFFFF'FFFF'FFFFull);
}

}  // namespace talvex::sim
