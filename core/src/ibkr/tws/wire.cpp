/*
 * Converts between typed values and the TWS byte stream. Outgoing values become NUL-terminated
 * text fields in a payload, which is then prefixed with a four-byte big-endian length. Incoming
 * bytes collect in the splitter, which hands out one complete payload at a time, and a field
 * reader then walks that payload from front to back. Failures come back as results rather than
 * exceptions: a bad field leaves the reader usable, while an oversized length stops the splitter
 * for good.
 */
#include "tws/wire.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

namespace talvex::tws {

namespace {

// Shifting makes the byte order independent of the host: 772 is written as 00 00 03 04.
void append_big_endian(std::string& out, uint32_t value) {
  out.push_back(static_cast<char>((value >> 24) & 0xff));
  out.push_back(static_cast<char>((value >> 16) & 0xff));
  out.push_back(static_cast<char>((value >> 8) & 0xff));
  out.push_back(static_cast<char>(value & 0xff));
}

uint32_t read_big_endian(std::string_view bytes) {
  // Without the step through unsigned char, a byte such as 0x90 would sign-extend to 0xffffff90
  // where char is signed and spoil the other bytes of the length. The caller must supply at least
  // four bytes.
  auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])); };
  return (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
}

// Texts the servers write for "no value" in quantity fields: Java's
// Integer.MAX_VALUE, Long.MAX_VALUE and Double.MAX_VALUE.
constexpr std::string_view kUnsetDecimalTexts[] = {"2147483647", "9223372036854775807",
                                                   "1.7976931348623157E308"};

}  // namespace

// The NUL ends the field rather than separating it from the next, so an empty text still occupies
// one byte and keeps later fields in place.
MessageBuilder& MessageBuilder::add(std::string_view text) {
  payload_.append(text);
  payload_.push_back('\0');
  return *this;
}

MessageBuilder& MessageBuilder::add(int value) {
  return add(std::string_view(fmt::format("{}", value)));
}

MessageBuilder& MessageBuilder::add(int64_t value) {
  return add(std::string_view(fmt::format("{}", value)));
}

MessageBuilder& MessageBuilder::add(double value) {
  // The default format gives the shortest text that reads back as the same double, such as 0.25,
  // with no fixed number of decimals.
  return add(std::string_view(fmt::format("{}", value)));
}

MessageBuilder& MessageBuilder::add(bool value) {
  return add(std::string_view(value ? "1" : "0"));
}

MessageBuilder& MessageBuilder::add_max(std::optional<int> value) {
  // Both a missing value and the unset marker become an empty field; plain add would send the
  // marker's digits.
  if (!value || *value == kUnsetInteger) return add(std::string_view());
  return add(*value);
}

MessageBuilder& MessageBuilder::add_max(std::optional<double> value) {
  if (!value || *value == kUnsetDouble) return add(std::string_view());
  return add(*value);
}

std::string MessageBuilder::frame() const {
  return frame_message(payload_);
}

std::string frame_message(std::string_view payload) {
  std::string out;
  out.reserve(payload.size() + 4);
  append_big_endian(out, static_cast<uint32_t>(payload.size()));
  out.append(payload);
  return out;
}

std::string handshake_prefix(int min_version, int max_version) {
  // The explicit length of 4 takes in the literal's NUL, which the one-argument constructor would
  // stop at. These four bytes stand outside the length prefix that follows.
  std::string out("API", 4);  // "API" and its NUL
  out += frame_message(fmt::format("v{}..{}", min_version, max_version));
  return out;
}

TwsResult<std::pair<int, int>> parse_version_range(std::string_view text) {
  // Drops whatever follows the first blank, so "v100..176 +PACEAPI" is read as "v100..176".
  auto blank = text.find(' ');
  if (blank != std::string_view::npos) text = text.substr(0, blank);
  auto dots = text.find("..");
  if (text.empty() || text[0] != 'v' || dots == std::string_view::npos) {
    return tws_fail(fmt::format("malformed version range \"{}\"", text));
  }
  // For "v100..176" the dots are at index 4, giving "100" and "176". The check for a leading "v"
  // ensures the dots are at index 1 or later, so the length cannot wrap below zero.
  auto min_version = parse_integer(text.substr(1, dots - 1));
  auto max_version = parse_integer(text.substr(dots + 2));
  // The limits are tested on the 64-bit values, before the casts below. Since the minimum may not
  // exceed the maximum, one upper bound covers both.
  if (!min_version || !max_version || *min_version < 0 || *min_version > *max_version ||
      *max_version > kUnsetInteger) {
    return tws_fail(fmt::format("malformed version range \"{}\"", text));
  }
  return std::pair<int, int>{static_cast<int>(*min_version), static_cast<int>(*max_version)};
}

// Has three outcomes: an error, an empty optional when more bytes are needed, or one payload. Call
// it repeatedly after feeding, since one chunk can complete several messages.
TwsResult<std::optional<std::string>> FrameSplitter::next() {
  if (corrupt_) return tws_fail("message stream is corrupt");
  if (buffered() < 4) return std::optional<std::string>{};
  std::string_view pending(buffer_);
  pending.remove_prefix(consumed_);
  uint32_t length = read_big_endian(pending);
  if (length > max_message_size_) {
    // With an unusable length there is no way to find the next message start, so the flag makes
    // every later call fail too.
    corrupt_ = true;
    return tws_fail(fmt::format("message length {} exceeds the maximum of {}", length, max_message_size_));
  }
  // Nothing has been consumed yet, so the same prefix is read again once more bytes arrive.
  // Subtracting on the left cannot wrap, as at least four bytes are pending.
  if (pending.size() - 4 < length) return std::optional<std::string>{};
  // Copied out because the view points into the buffer, which the compaction below may shift.
  std::string payload(pending.substr(4, length));
  consumed_ += 4 + length;
  // Compact once the consumed head dominates, so the buffer stays small.
  if (consumed_ > 4096 && consumed_ * 2 > buffer_.size()) {
    buffer_.erase(0, consumed_);
    consumed_ = 0;
  }
  return std::optional<std::string>{std::move(payload)};
}

std::optional<int64_t> parse_integer(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  // from_chars accepts no leading plus, hence the strip above. It stops at the first unsuitable
  // character, so the end check is what rejects "12x"; a value beyond 64 bits sets the error
  // instead.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> parse_double(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double value = 0;
  // Also accepts "Infinity", so callers can receive a non-finite value. "1.5.2" stops at the
  // second dot and is rejected by the end check.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The returned view points into the payload, which must outlive it. On truncation nothing
// advances, so a repeated read fails the same way. After success the counter holds the 1-based
// number of the field just read, which the callers' error texts use.
TwsResult<std::string_view> FieldReader::next_field() {
  auto nul = rest_.find('\0');
  if (nul == std::string_view::npos) {
    return tws_fail(fmt::format("message truncated at field {}", position()));
  }
  auto field = rest_.substr(0, nul);
  rest_.remove_prefix(nul + 1);
  ++fields_read_;
  return field;
}

TwsResult<std::string> FieldReader::read_string() {
  auto field = next_field();
  if (!field) return std::unexpected(field.error());
  return std::string(*field);
}

TwsResult<int64_t> FieldReader::read_int64() {
  auto field = next_field();
  if (!field) return std::unexpected(field.error());
  if (field->empty()) return 0;
  auto value = parse_integer(*field);
  if (!value) return tws_fail(fmt::format("malformed integer \"{}\" at field {}", *field, fields_read_));
  return *value;
}

TwsResult<int> FieldReader::read_int() {
  auto value = read_int64();
  if (!value) return std::unexpected(value.error());
  // Parsing in 64 bits first lets 99999999999 be reported as out of range rather than malformed.
  if (*value < std::numeric_limits<int32_t>::min() || *value > std::numeric_limits<int32_t>::max()) {
    return tws_fail(fmt::format("integer {} out of range at field {}", *value, fields_read_));
  }
  return static_cast<int>(*value);
}

TwsResult<double> FieldReader::read_double() {
  auto field = next_field();
  if (!field) return std::unexpected(field.error());
  // An empty field reads as zero here; use read_double_max or read_decimal where absent and zero
  // must differ.
  if (field->empty()) return 0.0;
  auto value = parse_double(*field);
  if (!value) return tws_fail(fmt::format("malformed number \"{}\" at field {}", *field, fields_read_));
  return *value;
}

TwsResult<std::optional<double>> FieldReader::read_double_max() {
  auto field = next_field();
  if (!field) return std::unexpected(field.error());
  if (field->empty()) return std::optional<double>{};
  auto value = parse_double(*field);
  if (!value) return tws_fail(fmt::format("malformed number \"{}\" at field {}", *field, fields_read_));
  if (*value == kUnsetDouble) return std::optional<double>{};
  return std::optional<double>{*value};
}

TwsResult<std::optional<double>> FieldReader::read_decimal() {
  auto field = next_field();
  if (!field) return std::unexpected(field.error());
  if (field->empty()) return std::optional<double>{};
  // Compared as text before parsing, because "2147483647" would otherwise pass as a real quantity.
  // The numeric check further down catches other spellings of the largest double.
  for (auto unset : kUnsetDecimalTexts) {
    if (*field == unset) return std::optional<double>{};
  }
  auto value = parse_double(*field);
  if (!value) return tws_fail(fmt::format("malformed number \"{}\" at field {}", *field, fields_read_));
  if (*value == kUnsetDouble) return std::optional<double>{};
  return std::optional<double>{*value};
}

TwsResult<bool> FieldReader::read_bool() {
  auto field = next_field();
  if (!field) return std::unexpected(field.error());
  if (*field == "true") return true;
  if (*field == "false" || field->empty()) return false;
  auto value = parse_integer(*field);
  if (!value) return tws_fail(fmt::format("malformed boolean \"{}\" at field {}", *field, fields_read_));
  // Any non-zero integer counts as true, so "2" does as well as "1".
  return *value != 0;
}

// Stops at the first missing field, with the fields before it already consumed. A count of zero
// succeeds without reading.
TwsResult<void> FieldReader::skip(int count) {
  for (int i = 0; i < count; ++i) {
    auto field = next_field();
    if (!field) return std::unexpected(field.error());
  }
  return {};
}

}  // namespace talvex::tws
