/*
 * Builds errors through the factory functions of Error and checks the text that users see, then
 * does the same for the debug form of optional values. The texts are compared in full, so a
 * changed prefix or separator fails here.
 */
#include "talvex/error.h"

#include <gtest/gtest.h>

namespace talvex {
namespace {

// Most kinds put a prefix before the message. The refused and broker_rejected kinds show theirs
// bare, and the live account guard composes its text from the account and the optional flag.
TEST(ErrorTest, DisplayTextsOfEveryKind) {
  struct Case {
    Error error;
    const char* text;
  };
  const Case cases[] = {
      {Error::config("No managed accounts returned by TWS"),
       "config error: No managed accounts returned by TWS"},
      {Error::login_failed("bad password"), "login failed: bad password"},
      {Error::http("timeout"), "HTTP error: timeout"},
      {Error::websocket("closed"), "WebSocket error: closed"},
      {Error::json("eof"), "JSON error: eof"},
      {Error::io("Permission denied"), "IO error: Permission denied"},
      {Error::refused("Order 7 is not among this session's orders"),
       "Order 7 is not among this session's orders"},
      {Error::broker_rejected("TWS error 201: Order rejected - reason: no margin"),
       "TWS error 201: Order rejected - reason: no margin"},
      {Error::connection("Failed to place order: connection to TWS closed"),
       "connection error: Failed to place order: connection to TWS closed"},
      {Error::live_account_guard("U123", std::nullopt),
       "live account guard: account U123 is not a paper account (paperMoney=None). "
       "Set allow_live = true to trade on live accounts."},
      {Error::live_account_guard("U123", false),
       "live account guard: account U123 is not a paper account (paperMoney=Some(false)). "
       "Set allow_live = true to trade on live accounts."},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.display(), c.text);
  // Formatting an error through fmt must give the same text as display.
  EXPECT_EQ(fmt::format("{}", cases[0].error), cases[0].text);
}

TEST(ErrorTest, HttpFailuresBecomeHttpErrors) {
  Error status = Error::http_status(404, "https://example.test/api/x", "not here");
  EXPECT_EQ(status.kind(), ErrorKind::HttpError);
  EXPECT_EQ(status.display(), "HTTP error: HTTP 404 from https://example.test/api/x: not here");
  // Without a response body the text still ends in the colon and space, with nothing after them.
  EXPECT_EQ(Error::http_status(500, "https://h/p", std::nullopt).display(),
            "HTTP error: HTTP 500 from https://h/p: ");
  EXPECT_EQ(Error::http_transport("Could not resolve host").display(), "HTTP error: Could not resolve host");
}

TEST(ErrorTest, DebugFormOfOptionals) {
  EXPECT_EQ(debug_optional(std::optional<double>{}), "None");
  // A whole number keeps its decimal part, so 5.0 does not print as 5.
  EXPECT_EQ(debug_optional(std::optional<double>{5.0}), "Some(5.0)");
  EXPECT_EQ(debug_optional(std::optional<double>{0.25}), "Some(0.25)");
  // Text is quoted inside Some, unlike numbers and booleans.
  EXPECT_EQ(debug_optional(std::optional<std::string>{"A1"}), "Some(\"A1\")");
  EXPECT_EQ(debug_optional(std::optional<bool>{true}), "Some(true)");
}

}  // namespace
}  // namespace talvex
