#pragma once
// The browser-like side of the DXtrade session: the cookie jar, the header
// sets of the page load, the login, the account switch and the REST calls,
// and the account switch itself.

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "http.h"
#include "talvex/credentials.h"
#include "talvex/error.h"

namespace talvex::dxtrade {

// The session's only cookie store: one value per name, the later value
// winning. Attributes (path, domain, expiry, flags) are ignored; a cookie
// is never removed. Not thread-safe.
class CookieJar {
 public:
  // Stores the name and value before the first ";" of every Set-Cookie
  // value, in order; a value without "=" is skipped.
  void merge_from_response(const http::Response& response) { merge(response.set_cookies); }
  // merge_from_response for an answer from the platform's own origin (the
  // scheme, host and port of `base_url`); another origin's cookies are
  // dropped.
  void merge_from_platform(const http::Response& response, const std::string& base_url);
  void merge(const std::vector<std::string>& set_cookie_values);

  // "name=value; name=value" in the jar's (unspecified) order; "" when empty.
  std::string to_header_string() const;

  const std::unordered_map<std::string, std::string>& cookies() const { return cookies_; }

 private:
  std::unordered_map<std::string, std::string> cookies_;
};

enum class HeaderSet { PageLoad, Login, AccountSwitch, Rest };

// The values a header set is filled with.
struct HeaderValues {
  std::string_view base_url = {};  // without trailing "/"
  std::string_view csrf_token = {};
  std::string_view tracking_id = {};
  std::string_view cookie = {};  // CookieJar::to_header_string()
};

// The headers of one request kind, in the order the platform's browser
// client sends them.
http::Headers browser_headers(HeaderSet set, const HeaderValues& values);

// The anti-forgery token of the login page: the text after the first
// `content="` that follows the first `name="csrf"`, up to the next double
// quote; "" when any part is missing.
std::string scrape_csrf_token(std::string_view page);

namespace auth {

// Loads the login page (for its cookies and anti-forgery token) and posts
// the login; the page's and the login's cookies go into `jar`. Returns the
// token ("" when the page has none). HttpError for a failed request or an
// error status, IoError for an unreadable answer, LoginFailed (with the
// whole answer) unless /loginInfoTO/successful is true. The login follows
// redirects only to the same scheme, host and port; any other is refused
// with LoginFailed "Login redirected to another host ({host}) — refused".
Result<std::string> log_in(http::Client& client, const std::string& base_url, const Credentials& credentials,
                           CookieJar& jar);

// Asks the platform to make `account_id` current and merges the cookies of
// its answer into `jar`. True when the platform took the switch; an error
// status is logged and answers false. A request that got no answer fails
// with HttpError; a redirect is never followed (the switch may or may not
// have happened) and fails with Refused "Switch outcome unknown — ...".
Result<bool> switch_account(http::Client& client, std::string_view base_url, std::string_view csrf_token,
                            std::string_view account_id, CookieJar& jar);

}  // namespace auth
}  // namespace talvex::dxtrade
