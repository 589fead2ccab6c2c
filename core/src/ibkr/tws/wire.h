#pragma once
// The TWS socket API wire format, shared by the client and by test servers
// that speak the server side.
//
// After the handshake every message is a 4-byte big-endian length followed
// by that many bytes of fields; each field is text ending in a NUL byte.
// The handshake itself is "API\0" followed by one length-prefixed text
// "v{min}..{max}" naming the client versions offered; the server answers
// with a framed message holding its version and connection time.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace talvex::tws {

// What failed: the link to TWS, or TWS itself answering no.
enum class TwsFailure {
  // The socket, the handshake, a time-out, the connection closing, a
  // message that cannot be read.
  Transport,
  // TWS answered with an error (its code leads the text: "TWS error 201: …")
  // or cannot serve the request at its server version.
  Refused,
  // The address given is not "host:port"; nothing was tried.
  Address,
};

// A failure of the TWS client or of decoding one message; `message` is the
// display text.
struct TwsError {
  std::string message;
  TwsFailure failure = TwsFailure::Transport;

  friend bool operator==(const TwsError&, const TwsError&) = default;
};

template <class T>
using TwsResult = std::expected<T, TwsError>;

inline std::unexpected<TwsError> tws_fail(std::string message, TwsFailure failure = TwsFailure::Transport) {
  return std::unexpected<TwsError>(TwsError{std::move(message), failure});
}

// The values the protocol uses for "not set": an empty field on the wire.
inline constexpr int kUnsetInteger = std::numeric_limits<int32_t>::max();
inline constexpr double kUnsetDouble = std::numeric_limits<double>::max();

// No message of this protocol comes near this size; a larger length prefix
// means the stream is corrupt.
inline constexpr size_t kMaxMessageSize = 16 * 1024 * 1024;

// Builds the fields of one message. Numbers are written in plain decimal;
// doubles in their shortest round-trip form; booleans as 1 or 0.
class MessageBuilder {
 public:
  MessageBuilder& add(std::string_view text);
  MessageBuilder& add(const char* text) { return add(std::string_view(text)); }
  MessageBuilder& add(int value);
  MessageBuilder& add(int64_t value);
  MessageBuilder& add(double value);
  MessageBuilder& add(bool value);
  // Empty field when the value is absent or the protocol's unset value.
  MessageBuilder& add_max(std::optional<int> value);
  MessageBuilder& add_max(std::optional<double> value);

  // The fields, each NUL-terminated, without the length prefix.
  const std::string& payload() const { return payload_; }
  // The framed message: length prefix and payload.
  std::string frame() const;

 private:
  std::string payload_;
};

// Prefixes `payload` with its 4-byte big-endian length.
std::string frame_message(std::string_view payload);

// The client's opening bytes: "API\0" then the framed "v{min}..{max}".
std::string handshake_prefix(int min_version, int max_version);

// Reads "v{min}..{max}" (optionally followed by a blank and connect
// options), the text a server finds after "API\0".
TwsResult<std::pair<int, int>> parse_version_range(std::string_view text);

// Cuts a byte stream into message payloads. Feed it whatever a socket read
// returned; take complete payloads with next().
class FrameSplitter {
 public:
  explicit FrameSplitter(size_t max_message_size = kMaxMessageSize) : max_message_size_(max_message_size) {}

  void feed(std::string_view bytes) { buffer_.append(bytes); }

  // The next complete payload, nothing when more bytes are needed, or an
  // error once a length prefix exceeds the maximum (the stream cannot be
  // resynchronised after that; every later call fails too).
  TwsResult<std::optional<std::string>> next();

  // Bytes received but not yet returned as a payload.
  size_t buffered() const { return buffer_.size() - consumed_; }

 private:
  size_t max_message_size_;
  std::string buffer_;
  size_t consumed_ = 0;
  bool corrupt_ = false;
};

// Reads the fields of one payload in order. Never reads past the payload:
// a missing field or a number that does not parse is an error naming the
// field's position.
class FieldReader {
 public:
  // The reader views `payload`, which must outlive it.
  explicit FieldReader(std::string_view payload) : rest_(payload) {}
  explicit FieldReader(std::string&&) = delete;

  TwsResult<std::string> read_string();
  // An empty field reads as 0, as the official clients do.
  TwsResult<int> read_int();
  TwsResult<int64_t> read_int64();
  TwsResult<double> read_double();
  // Absent for an empty field or the unset value.
  TwsResult<std::optional<double>> read_double_max();
  // A quantity: decimal text; absent when empty or one of the unset values.
  TwsResult<std::optional<double>> read_decimal();
  // "1"/"0" (an empty field is false); also "true"/"false".
  TwsResult<bool> read_bool();
  // Skips `count` fields of any content.
  TwsResult<void> skip(int count = 1);

  bool at_end() const { return rest_.empty(); }
  // The 1-based position of the next field, for error texts.
  int position() const { return fields_read_ + 1; }

 private:
  TwsResult<std::string_view> next_field();

  std::string_view rest_;
  int fields_read_ = 0;
};

// Parses a whole decimal field; the helpers FieldReader uses.
std::optional<int64_t> parse_integer(std::string_view text);
std::optional<double> parse_double(std::string_view text);

}  // namespace talvex::tws
