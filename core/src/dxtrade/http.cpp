/*
 * Sends HTTP requests over one reusable libcurl handle and turns the outcome into a Response or an
 * Error. Client::request holds the mutex for the whole exchange, redirects included, and perform
 * does each transfer while the callbacks fill an Exchange on its stack. Redirects are followed by
 * libcurl, by follow_same_origin, or not at all, as the caller asks. A transfer that breaks after
 * a final header block still yields a Response, with body_error set. The free functions at the end
 * then map statuses, redirects and broken bodies to errors.
 */
#include "http.h"

#include <curl/curl.h>

#include <cctype>
#include <memory>
#include <tuple>

#include <fmt/format.h>

#include "text.h"

namespace talvex::dxtrade::http {
namespace {

constexpr long kConnectTimeoutMs = 30'000;
constexpr long kMaxRedirects = 5;

// What the callbacks collect while a request runs.
struct Exchange {
  Response response;
  bool head_complete = false;  // the current response's header block has ended
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  static_cast<Exchange*>(user)->response.body.append(data, size * count);
  // Any other count would make libcurl abort the transfer.
  return size * count;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    // Only the text is lowered, so the prefix must be given in lower case.
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// Header lines of every response in a redirect chain arrive here; only the
// last response's cookies and location are kept.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  std::string_view line(data, size * count);
  constexpr std::string_view kSetCookie = "set-cookie:";
  constexpr std::string_view kLocation = "location:";
  // A status line opens a new response, so whatever an earlier redirect or interim answer left
  // behind is dropped here.
  if (line.starts_with("HTTP/")) {
    exchange.response.set_cookies.clear();
    exchange.response.location.reset();
    exchange.head_complete = false;
  } else if (line == "\r\n" || line == "\n") {
    exchange.head_complete = true;
  } else if (starts_with_ignoring_case(line, kSetCookie)) {
    exchange.response.set_cookies.emplace_back(trim(line.substr(kSetCookie.size())));
  } else if (starts_with_ignoring_case(line, kLocation)) {
    exchange.response.location = std::string(trim(line.substr(kLocation.size())));
  }
  return size * count;
}

std::string lower(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lowered;
}

// Scheme, host and port (the scheme's default when none is named).
using Origin = std::tuple<std::string, std::string, std::string>;

std::optional<Origin> origin_of(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto part = [&](CURLUPart which, unsigned int flags) -> std::optional<std::string> {
    char* text = nullptr;
    if (curl_url_get(parsed.get(), which, &text, flags) != CURLUE_OK) return std::nullopt;
    std::string copy = lower(text);
    curl_free(text);
    return copy;
  };
  auto scheme = part(CURLUPART_SCHEME, 0);
  auto host = part(CURLUPART_HOST, 0);
  auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  return Origin{*scheme, *host, *port};
}

// 307 and 308 repeat the request as it was; the others turn it into a GET
// without body, as browsers and libcurl do.
bool keeps_method(long status) {
  return status == 307 || status == 308;
}

// libcurl takes a header with an empty value as "Name;" ("Name:" would
// remove the header instead).
std::string header_line(const std::string& name, const std::string& value) {
  return value.empty() ? name + ";" : fmt::format("{}: {}", name, value);
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

bool append(HeaderList& list, const std::string& line) {
  // On failure the old list is untouched and still owned by the caller's pointer.
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) return false;
  // For a list that is not empty, curl returns the same head pointer. Resetting without releasing
  // first would free the list just extended.
  list.release();
  list.reset(grown);
  return true;
}

// The header list as curl sends it. Expect is switched off: the platform's
// browser client never sends it.
std::optional<HeaderList> header_list(const Headers& headers) {
  HeaderList list;
  for (const auto& [name, value] : headers) {
    if (!append(list, header_line(name, value))) return std::nullopt;
  }
  if (!append(list, "Expect:")) return std::nullopt;
  return list;
}

bool is_redirect_or_interim(long status) {
  return status < 200 || (status >= 300 && status < 400);
}

void global_init() {
  // A function-local static is initialised once, even when several threads create clients at the
  // same time.
  static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)result;
}

}  // namespace

Result<std::unique_ptr<Client>> Client::create() {
  global_init();
  CURL* handle = curl_easy_init();
  if (handle == nullptr) return fail(Error::http_transport("cannot create an HTTP client"));
  return std::unique_ptr<Client>(new Client(handle));
}

Client::~Client() {
  curl_easy_cleanup(static_cast<CURL*>(handle_));
}

std::string host_as_written(std::string_view url) {
  // The authority is what follows the first "//", when no other "/", "?"
  // or "#" comes before it ("https://host/..." or "//host/...").
  const size_t authority = url.find("//");
  // In "/a//b" the first "/" is at 0 but "//" at 2, so that "//" belongs to a path and there is no
  // host.
  if (authority == std::string_view::npos || authority != url.find_first_of("/?#")) return {};
  url.remove_prefix(authority + 2);
  url = url.substr(0, url.find_first_of("/?#"));
  if (auto user_end = url.rfind('@'); user_end != std::string_view::npos) url.remove_prefix(user_end + 1);
  return std::string(url);
}

bool same_origin(const std::string& url, const std::string& other) {
  auto from = origin_of(url);
  // The check on from keeps two unparsable URLs from comparing equal as nullopt.
  return from && from == origin_of(other);
}

std::string redirect_target(const Response& response) {
  const std::string location = response.location.value_or("");
  std::string host = host_as_written(location);
  // A relative location names no host and is given whole.
  return host.empty() ? location : host;
}

Result<Response> Client::request(std::string_view method, const std::string& url, const Headers& headers,
                                 std::optional<std::string_view> body, Redirects redirects) {
  // The easy handle must not be used by two threads at once, so requests through one client run
  // one after another.
  std::lock_guard lock(mutex_);
  switch (redirects) {
    case Redirects::Follow:
      return perform(method, url, headers, body, true);
    case Redirects::Never:
      return perform(method, url, headers, body, false);
    case Redirects::SameOrigin:
      break;
  }
  return follow_same_origin(method, url, headers, body);
}

// Follows redirects one request at a time so that each target can be checked before anything is
// sent to it. A redirect to another origin is returned unfollowed with its location still set,
// which is how the caller recognises it.
Result<Response> Client::follow_same_origin(std::string_view method, const std::string& url,
                                            const Headers& headers, std::optional<std::string_view> body) {
  std::string current_url = url;
  for (long hops = 0;; ++hops) {
    auto response = perform(method, current_url, headers, body, false);
    if (!response || !response->location) return response;
    char* target = nullptr;
    // libcurl resolves the Location header against the current URL, so relative targets arrive
    // here as absolute ones.
    curl_easy_getinfo(static_cast<CURL*>(handle_), CURLINFO_REDIRECT_URL, &target);
    if (target == nullptr) {
      response->location.reset();  // no redirect after all (a 3xx that names nowhere to go)
      return response;
    }
    // The text belongs to the handle and is valid only until its next transfer, hence the copy.
    std::string next(target);
    if (!same_origin(current_url, next)) return response;
    // Five redirects are followed, so at most six requests go out; a sixth redirect within the
    // origin fails.
    if (hops == kMaxRedirects)
      return fail(Error::http_transport(fmt::format("Maximum ({}) redirects followed", kMaxRedirects)));
    // After a 302 answer to a POST, for example, the body is dropped and goes no further, while a
    // 307 sends it again.
    if (!keeps_method(response->status)) {
      method = "GET";
      body.reset();
    }
    current_url = std::move(next);
  }
}

Result<Response> Client::perform(std::string_view method, const std::string& url, const Headers& headers,
                                 std::optional<std::string_view> body, bool follow) {
  auto list = header_list(headers);
  if (!list) return fail(Error::http_transport("out of memory building the request headers"));
  std::string method_text(method);
  // An empty body makes curl state a length of zero instead of asking a read callback for data.
  if (!body && (method == "POST" || method == "PUT")) body = std::string_view();

  CURL* curl = static_cast<CURL*>(handle_);
  // A reset keeps the open connections, the TLS session cache and the DNS
  // cache; every option is set again below.
  curl_easy_reset(curl);
  Exchange exchange;
  char error_text[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  // Keeps libcurl from using signals for time-outs, which would not be thread-safe.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
  // An empty proxy string also overrides the proxy environment variables.
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request_timeout_.count()));
  curl_easy_setopt(curl, CURLOPT_USERAGENT, std::string(kUserAgent).c_str());
  // Decode gzip, deflate, br and zstd answers; the Accept-Encoding header
  // itself comes from the caller's list.
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  // curl keeps this pointer without copying the list, so the list has to live until the transfer
  // is over.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list->get());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
  if (method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
  } else {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method_text.c_str());
  }
  if (body) {
    // The size must be set before COPYPOSTFIELDS, which copies that many bytes. Without it curl
    // would look for a terminating NUL, which a string_view need not have and which a body may
    // contain.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    // Never a null pointer: curl would then read the body from stdin.
    curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, body->empty() ? "" : body->data());
  }

  CURLcode result = curl_easy_perform(curl);
  Response& response = exchange.response;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  // Location means a redirect only on a 3xx answer; a 201 may carry one too, and callers take a
  // set location as a redirect.
  if (response.status < 300 || response.status >= 400) response.location.reset();
  char* effective_url = nullptr;
  curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective_url);
  response.url = effective_url != nullptr ? effective_url : url;
  // error_text ends with this call but the handle lives on, so it must not keep the pointer.
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  if (result == CURLE_OK) return std::move(response);

  std::string description = error_text[0] != '\0' ? error_text : curl_easy_strerror(result);
  // Without a complete final answer there is no status worth reporting. A transfer cut off after
  // "HTTP/1.1 200" and its headers passes this check and keeps its status, with the reason in
  // body_error.
  if (!exchange.head_complete || is_redirect_or_interim(response.status)) {
    return fail(Error::http_transport(std::move(description)));
  }
  response.body_error = std::move(description);
  response.timed_out = result == CURLE_OPERATION_TIMEDOUT;
  return std::move(response);
}

std::optional<std::string> body_text(const Response& response) {
  if (response.body_error) return std::nullopt;
  return utf8_lossy(response.body);
}

Error status_error(const Response& response) {
  auto text = body_text(response);
  // When the body could not be read, the error carries the status and URL alone.
  return Error::http_status(response.status, response.url,
                            text ? std::optional<std::string_view>(*text) : std::nullopt);
}

Result<Response> successful(Result<Response> response) {
  // A request that already failed passes through unchanged, so this can wrap a request call
  // directly.
  if (response && response->is_error_status()) return fail(status_error(*response));
  return response;
}

Result<Response> not_redirected(Result<Response> response) {
  if (!response || !response->is_redirect()) return response;
  return fail(Error::http_transport(fmt::format("Platform answered {} (redirect to {}) — not followed",
                                                response->status, redirect_target(*response))));
}

// For requests that must not be sent twice: a redirect does not tell whether the operation took
// effect, so it becomes a Refused error that says so.
Result<Response> answered_once(std::string_view operation, Result<Response> response) {
  if (!response || !response->is_redirect()) return response;
  return fail(Error::refused(
      fmt::format("{} outcome unknown — the platform answered {} (redirect to {}); check the orders table",
                  operation, response->status, redirect_target(*response))));
}

Result<std::string> read_body_text(const Response& response) {
  if (response.body_error) return fail(Error::io(*response.body_error));
  return utf8_lossy(response.body);
}

Result<Json> read_body_json(const Response& response) {
  if (response.body_error) {
    // A time-out while reading is reported as a transport error, other broken bodies as I/O
    // errors; read_body_text makes no such difference.
    if (response.timed_out) return fail(Error::http_transport(*response.body_error));
    return fail(Error::io(fmt::format("Failed to read JSON: {}", *response.body_error)));
  }
  auto value = parse_json(response.body);
  if (!value) return fail(Error::io(fmt::format("Failed to read JSON: {}", value.error().message())));
  return value;
}

}  // namespace talvex::dxtrade::http
