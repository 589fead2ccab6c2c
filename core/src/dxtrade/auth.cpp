/*
 * Logs in to the platform the way a browser would and switches the current account. One table
 * decides which headers a request kind carries, and the cookie jar passes state from each answer
 * to the next request. log_in comes first: it fills the jar and returns the token that
 * switch_account needs. Both merge cookies only from answers of the platform's own origin, and
 * both build the Cookie header from the jar just before sending.
 */
#include "auth.h"

#include <array>
#include <cstdint>

#include <fmt/format.h>

#include "talvex/diagnostics.h"
#include "text.h"

namespace talvex::dxtrade {
namespace {

std::string_view trim_blanks(std::string_view text) {
  auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
  };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// Which request kinds carry a header.
enum SetMask : uint8_t { kPage = 1, kLogin = 2, kSwitch = 4, kRest = 8, kAjax = kLogin | kSwitch | kRest };

// Where a header's value comes from.
enum class Source { Fixed, CsrfToken, TrackingId, Origin, Referer, Cookie };

// The two value columns are read only for Source::Fixed; the other sources take their text from
// HeaderValues, so their rows leave both columns empty.
struct HeaderRow {
  std::string_view name;
  uint8_t sets;
  Source source;
  std::string_view page_value;  // the value on the page load
  std::string_view ajax_value;  // the value on the other requests
};

// Row order is the order in which the headers are sent. With these masks a page load gets 11
// headers, the login 14, the account switch 15 (the token added) and a REST call 16 (the tracking
// id as well). The array size must grow with the table; a size larger than the number of rows
// would leave rows with sets 0, which match no request.
constexpr std::array<HeaderRow, 18> kHeaderRows{{
    {"Content-Type", kAjax, Source::Fixed, "", "application/json; charset=UTF-8"},
    {"Accept", kPage | kAjax, Source::Fixed,
     "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,image/apng,*/*;q=0.8",
     "*/*"},
    {"Accept-Language", kPage | kAjax, Source::Fixed, "en-US,en;q=0.9", "en-US,en;q=0.9"},
    {"Accept-Encoding", kPage | kAjax, Source::Fixed, "gzip, deflate, br, zstd", "gzip, deflate, br, zstd"},
    {"X-Requested-With", kAjax, Source::Fixed, "", "XMLHttpRequest"},
    {"X-CSRF-Token", kSwitch | kRest, Source::CsrfToken, "", ""},
    {"X-Atmosphere-tracking-id", kRest, Source::TrackingId, "", ""},
    {"Sec-CH-UA", kPage | kAjax, Source::Fixed,
     R"("Not(A:Brand";v="99", "Google Chrome";v="133", "Chromium";v="133")",
     R"("Not(A:Brand";v="99", "Google Chrome";v="133", "Chromium";v="133")"},
    {"Sec-CH-UA-Mobile", kPage | kAjax, Source::Fixed, "?0", "?0"},
    {"Sec-CH-UA-Platform", kPage | kAjax, Source::Fixed, R"("Linux")", R"("Linux")"},
    {"Sec-Fetch-Dest", kPage | kAjax, Source::Fixed, "document", "empty"},
    {"Sec-Fetch-Mode", kPage | kAjax, Source::Fixed, "navigate", "cors"},
    {"Sec-Fetch-Site", kPage | kAjax, Source::Fixed, "none", "same-origin"},
    {"Sec-Fetch-User", kPage, Source::Fixed, "?1", ""},
    {"Upgrade-Insecure-Requests", kPage, Source::Fixed, "1", ""},
    {"Origin", kAjax, Source::Origin, "", ""},
    {"Referer", kAjax, Source::Referer, "", ""},
    {"Cookie", kAjax, Source::Cookie, "", ""},
}};

uint8_t mask_of(HeaderSet set) {
  switch (set) {
    case HeaderSet::PageLoad:
      return kPage;
    case HeaderSet::Login:
      return kLogin;
    case HeaderSet::AccountSwitch:
      return kSwitch;
    case HeaderSet::Rest:
      return kRest;
  }
  // Reached only for a value outside the enum; a zero mask selects no header.
  return 0;
}

std::string value_of(const HeaderRow& row, HeaderSet set, const HeaderValues& values) {
  switch (row.source) {
    case Source::Fixed:
      return std::string(set == HeaderSet::PageLoad ? row.page_value : row.ajax_value);
    case Source::CsrfToken:
      return std::string(values.csrf_token);
    case Source::TrackingId:
      return std::string(values.tracking_id);
    case Source::Origin:
      return std::string(values.base_url);
    case Source::Referer:
      // base_url carries no trailing slash, so the Referer is the site's root page while Origin
      // stays without one.
      return std::string(values.base_url) + "/";
    case Source::Cookie:
      return std::string(values.cookie);
  }
  return {};
}

// Only the JSON literal true at /loginInfoTO/successful counts.
bool login_succeeded(const Json& answer) {
  // Each level's type is checked before it is used, so an answer of an unexpected shape counts as
  // a failed login instead of throwing.
  if (!answer.is_object()) return false;
  auto info = answer.find("loginInfoTO");
  if (info == answer.end() || !info->is_object()) return false;
  auto successful = info->find("successful");
  return successful != info->end() && successful->is_boolean() && successful->get<bool>();
}

std::string pretty_json(const Json& value) {
  try {
    // Invalid UTF-8 is replaced, since dump would otherwise throw on it and the error message
    // would lose the platform's answer.
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
  } catch (const Json::exception&) {
    return {};
  }
}

}  // namespace

void CookieJar::merge(const std::vector<std::string>& set_cookie_values) {
  for (std::string_view value : set_cookie_values) {
    std::string_view pair = value.substr(0, value.find(';'));
    // Only the first "=" separates, so "sid=a=b; Path=/" stores the value "a=b" under "sid".
    size_t equals = pair.find('=');
    if (equals == std::string_view::npos) continue;
    cookies_[std::string(trim_blanks(pair.substr(0, equals)))] =
        std::string(trim_blanks(pair.substr(equals + 1)));
  }
}

void CookieJar::merge_from_platform(const http::Response& response, const std::string& base_url) {
  // The response's url is the one reached after any redirects, so a page that ended up on another
  // host adds nothing to the jar, even though the request began at base_url.
  if (http::same_origin(response.url, base_url)) merge_from_response(response);
}

std::string CookieJar::to_header_string() const {
  std::string header;
  for (const auto& [name, value] : cookies_) {
    if (!header.empty()) header += "; ";
    header += name;
    header += '=';
    header += value;
  }
  return header;
}

http::Headers browser_headers(HeaderSet set, const HeaderValues& values) {
  http::Headers headers;
  headers.reserve(kHeaderRows.size());
  uint8_t mask = mask_of(set);
  for (const auto& row : kHeaderRows) {
    // A row whose value is empty is still added; before the first cookie arrives, for example, the
    // login carries an empty Cookie header.
    if (row.sets & mask) headers.emplace_back(std::string(row.name), value_of(row, set, values));
  }
  return headers;
}

std::string scrape_csrf_token(std::string_view page) {
  constexpr std::string_view kName = R"(name="csrf")";
  constexpr std::string_view kContent = R"(content=")";
  size_t name = page.find(kName);
  if (name == std::string_view::npos) return {};
  // The search starts at the name, so a content attribute standing before it is not seen. In
  // name="csrf" content="abc" the name is at 0 and content at 12; the value starts at 12 + 9 = 21
  // and ends before the quote at 24.
  size_t content = page.find(kContent, name);
  if (content == std::string_view::npos) return {};
  size_t start = content + kContent.size();
  size_t end = page.find('"', start);
  if (end == std::string_view::npos) return {};
  return std::string(page.substr(start, end - start));
}

namespace auth {

Result<std::string> log_in(http::Client& client, const std::string& base_url, const Credentials& credentials,
                           CookieJar& jar) {
  // The page may come from wherever the platform sends the browser; its
  // cookies count only when it is the platform's own.
  auto page = http::successful(client.request("GET", base_url,
                                              browser_headers(HeaderSet::PageLoad, {.base_url = base_url}),
                                              std::nullopt, http::Redirects::Follow));
  if (!page) return fail(page.error());
  jar.merge_from_platform(*page, base_url);
  auto page_text = http::read_body_text(*page);
  if (!page_text) return fail(page_text.error());
  // A page without a token is not an error here: the login itself does not send one, and the
  // caller gets "".
  std::string csrf_token = scrape_csrf_token(*page_text);

  std::string body =
      compact_json(Json{{"password", credentials.password}, {"username", credentials.username}});
  // Taken after the page's cookies were merged, so the login is sent within the session that the
  // page load opened.
  std::string cookie = jar.to_header_string();
  // The body carries the password: it follows a redirect to the platform
  // itself, never to another host.
  auto login = client.request("POST", base_url + "/api/auth/login",
                              browser_headers(HeaderSet::Login, {.base_url = base_url, .cookie = cookie}),
                              body, http::Redirects::SameOrigin);
  // The client follows redirects within the origin itself and clears a location that leads
  // nowhere. One that is still set therefore points to another origin, which can also mean another
  // scheme or port on the same host.
  if (login && login->location) {
    return fail(Error::login_failed(
        fmt::format("Login redirected to another host ({}) — refused", http::redirect_target(*login))));
  }
  login = http::successful(std::move(login));
  if (!login) return fail(login.error());
  // Merged before the answer is judged, so the jar may hold new cookies even when the login then
  // fails.
  jar.merge_from_platform(*login, base_url);
  auto answer = http::read_body_json(*login);
  if (!answer) return fail(answer.error());
  if (!login_succeeded(*answer))
    return fail(Error::login_failed(fmt::format("Login failed: {}", pretty_json(*answer))));
  return csrf_token;
}

Result<bool> switch_account(http::Client& client, std::string_view base_url, std::string_view csrf_token,
                            std::string_view account_id, CookieJar& jar) {
  // The account travels in the query string; the POST body stays empty.
  std::string url =
      fmt::format("{}/api/accounts/switch?accountId={}", base_url, encode_query_value(account_id));
  std::string cookie = jar.to_header_string();
  auto headers = browser_headers(HeaderSet::AccountSwitch,
                                 {.base_url = base_url, .csrf_token = csrf_token, .cookie = cookie});
  // Never re-sent on a redirect: whether the platform switched is then
  // unknown.
  auto response = http::answered_once(
      "Switch", client.request("POST", url, headers, std::string_view(), http::Redirects::Never));
  if (!response) return fail(response.error());
  // An error answer's cookies are merged too, because the status is looked at only afterwards.
  jar.merge_from_platform(*response, std::string(base_url));
  if (response->is_error_status()) {
    diag(fmt::format("[auth] switch_account got {} for account {}: {}", response->status, account_id,
                     http::body_text(*response).value_or("")));
    // False is not a failure: connect_with_credentials carries on and compares the account the
    // channel reports with the configured one.
    return false;
  }
  return true;
}

}  // namespace auth
}  // namespace talvex::dxtrade
