/*
 * Builds error values and turns them into text. The factories pair a kind with a raw message and
 * add no prefix; display() picks the wording from the kind when the text is wanted. The
 * debug_optional overloads print optional values as None or Some(...), and the live account
 * message relies on the bool one.
 */
#include "talvex/error.h"

#include <cmath>

namespace talvex {

Error Error::config(std::string message) {
  return Error(ErrorKind::ConfigError, std::move(message));
}
Error Error::refused(std::string message) {
  return Error(ErrorKind::Refused, std::move(message));
}
Error Error::broker_rejected(std::string message) {
  return Error(ErrorKind::BrokerRejected, std::move(message));
}
Error Error::connection(std::string message) {
  return Error(ErrorKind::ConnectionError, std::move(message));
}
Error Error::login_failed(std::string message) {
  return Error(ErrorKind::LoginFailed, std::move(message));
}
Error Error::http(std::string message) {
  return Error(ErrorKind::HttpError, std::move(message));
}
Error Error::websocket(std::string message) {
  return Error(ErrorKind::WebSocketError, std::move(message));
}
Error Error::json(std::string reader_message) {
  return Error(ErrorKind::JsonError, std::move(reader_message));
}
Error Error::io(std::string system_message) {
  return Error(ErrorKind::IoError, std::move(system_message));
}

// The message slot carries only the account here; display() builds the sentence around it and the
// paper_money flag.
Error Error::live_account_guard(std::string account, std::optional<bool> paper_money) {
  return Error(ErrorKind::LiveAccountGuard, std::move(account), paper_money);
}

// Without a body the text still ends in the colon and space, as in "HTTP 502 from <url>: ".
Error Error::http_status(long status, std::string_view url, std::optional<std::string_view> body) {
  return http(fmt::format("HTTP {} from {}: {}", status, url, body.value_or("")));
}

Error Error::http_transport(std::string description) {
  return http(std::move(description));
}

std::string Error::display() const {
  switch (kind_) {
    case ErrorKind::ConfigError:
      return "config error: " + message_;
    case ErrorKind::LoginFailed:
      return "login failed: " + message_;
    case ErrorKind::HttpError:
      return "HTTP error: " + message_;
    case ErrorKind::WebSocketError:
      return "WebSocket error: " + message_;
    case ErrorKind::JsonError:
      return "JSON error: " + message_;
    case ErrorKind::IoError:
      return "IO error: " + message_;
    case ErrorKind::LiveAccountGuard:
      return fmt::format(
          "live account guard: account {} is not a paper account (paperMoney={}). Set allow_live = true to "
          "trade on live accounts.",
          message_, debug_optional(paper_money_));
    // These two are shown as they came, with no prefix to name the kind.
    case ErrorKind::Refused:
    case ErrorKind::BrokerRejected:
      return message_;
    case ErrorKind::ConnectionError:
      return "connection error: " + message_;
  }
  // Reached only when the kind matches no case above.
  return message_;
}

std::string debug_optional(const std::optional<bool>& value) {
  if (!value) return "None";
  return *value ? "Some(true)" : "Some(false)";
}

namespace {

// A float as a debug line shows it: shortest round-trip digits, always with
// a fractional part or an exponent ("5.0", "0.1", "1e20").
std::string float_debug_text(double value) {
  // NaN and infinities leave early: their text has no "." or "e", so the last step would turn
  // "inf" into "inf.0".
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  std::string text = fmt::format("{}", value);
  // fmt writes 1e20 as "1e+20"; dropping the plus gives "1e20". A negative exponent keeps its
  // sign.
  if (auto plus = text.find("e+"); plus != std::string::npos) text.erase(plus + 1, 1);
  // 5.0 is formatted as "5" and becomes "5.0"; "0.1" and "1e20" stay as they are.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

std::string debug_optional(const std::optional<double>& value) {
  return value ? "Some(" + float_debug_text(*value) + ")" : "None";
}

// The text goes between the quotes unescaped, so a quote inside it appears as it is.
std::string debug_optional(const std::optional<std::string>& value) {
  return value ? fmt::format("Some(\"{}\")", *value) : "None";
}

}  // namespace talvex
