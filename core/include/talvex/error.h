#pragma once
// The one error type of the core library. Failures are values: every
// operation that can fail returns Result<T>; nothing is thrown across a
// module boundary.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace talvex {

enum class ErrorKind {
  ConfigError,
  LoginFailed,
  HttpError,
  WebSocketError,
  JsonError,
  IoError,
  LiveAccountGuard,
  // The terminal will not do what was asked, and says why in a text meant
  // for the trader as it stands (no kind prefix).
  Refused,
  // The broker answered a request with a refusal or an error of its own.
  // The text names the broker's words ("TWS error 201: Order rejected …")
  // and is shown as it stands (no kind prefix).
  BrokerRejected,
  // The link to the broker failed: it could not be opened, it closed, or
  // an answer did not come in time.
  ConnectionError,
};

class Error {
 public:
  static Error config(std::string message);
  static Error login_failed(std::string message);
  static Error http(std::string message);
  static Error websocket(std::string message);
  static Error json(std::string reader_message);
  static Error io(std::string system_message);
  static Error live_account_guard(std::string account, std::optional<bool> paper_money);
  static Error refused(std::string message);
  static Error broker_rejected(std::string message);
  static Error connection(std::string message);

  // An HTTP error status: "HTTP {status} from {url}: {body}". An unreadable
  // body (absent) leaves the body part empty.
  static Error http_status(long status, std::string_view url, std::optional<std::string_view> body);
  // Any other HTTP client failure (transport, TLS, resolution, bad URL):
  // the client's own description.
  static Error http_transport(std::string description);

  ErrorKind kind() const { return kind_; }
  // The payload's own text (for LiveAccountGuard: the account id).
  const std::string& message() const { return message_; }
  // LiveAccountGuard only: the account's paper flag as reported.
  std::optional<bool> paper_money() const { return paper_money_; }

  // The display text, e.g. "config error: Config file not found: ...".
  std::string display() const;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  Error(ErrorKind kind, std::string message, std::optional<bool> paper_money = std::nullopt)
      : kind_(kind), message_(std::move(message)), paper_money_(paper_money) {}

  ErrorKind kind_;
  std::string message_;
  std::optional<bool> paper_money_;
};

template <class T>
using Result = std::expected<T, Error>;

// Shorthand for the failing side: `return fail(Error::config("..."));`
inline std::unexpected<Error> fail(Error error) {
  return std::unexpected<Error>(std::move(error));
}

// "{:?}" of an optional value: None, or Some(value).
std::string debug_optional(const std::optional<bool>& value);
std::string debug_optional(const std::optional<double>& value);
std::string debug_optional(const std::optional<std::string>& value);  // Some("text")

}  // namespace talvex

template <>
struct fmt::formatter<talvex::Error> : fmt::formatter<std::string> {
  auto format(const talvex::Error& error, format_context& ctx) const {
    return fmt::formatter<std::string>::format(error.display(), ctx);
  }
};
