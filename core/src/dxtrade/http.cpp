#include "http.h"

#include <curl/curl.h>

#include <cctype>
#include <memory>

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
  return size * count;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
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
// last response's cookies are kept.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  std::string_view line(data, size * count);
  constexpr std::string_view kSetCookie = "set-cookie:";
  if (line.starts_with("HTTP/")) {
    exchange.response.set_cookies.clear();
    exchange.head_complete = false;
  } else if (line == "\r\n" || line == "\n") {
    exchange.head_complete = true;
  } else if (starts_with_ignoring_case(line, kSetCookie)) {
    exchange.response.set_cookies.emplace_back(trim(line.substr(kSetCookie.size())));
  }
  return size * count;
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
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) return false;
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

Result<Response> Client::request(std::string_view method, const std::string& url, const Headers& headers,
                                 std::optional<std::string_view> body) {
  auto list = header_list(headers);
  if (!list) return fail(Error::http_transport("out of memory building the request headers"));
  std::string method_text(method);
  if (!body && (method == "POST" || method == "PUT")) body = std::string_view();

  std::lock_guard lock(mutex_);
  CURL* curl = static_cast<CURL*>(handle_);
  // A reset keeps the open connections, the TLS session cache and the DNS
  // cache; every option is set again below.
  curl_easy_reset(curl);
  Exchange exchange;
  char error_text[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request_timeout_.count()));
  curl_easy_setopt(curl, CURLOPT_USERAGENT, std::string(kUserAgent).c_str());
  // Decode gzip, deflate, br and zstd answers; the Accept-Encoding header
  // itself comes from the caller's list.
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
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
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    // Never a null pointer: curl would then read the body from stdin.
    curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, body->empty() ? "" : body->data());
  }

  CURLcode result = curl_easy_perform(curl);
  Response& response = exchange.response;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  char* effective_url = nullptr;
  curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective_url);
  response.url = effective_url != nullptr ? effective_url : url;
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  if (result == CURLE_OK) return std::move(response);

  std::string description = error_text[0] != '\0' ? error_text : curl_easy_strerror(result);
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
  return Error::http_status(response.status, response.url,
                            text ? std::optional<std::string_view>(*text) : std::nullopt);
}

Result<Response> successful(Result<Response> response) {
  if (response && response->is_error_status()) return fail(status_error(*response));
  return response;
}

Result<std::string> read_body_text(const Response& response) {
  if (response.body_error) return fail(Error::io(*response.body_error));
  return utf8_lossy(response.body);
}

Result<Json> read_body_json(const Response& response) {
  if (response.body_error) {
    if (response.timed_out) return fail(Error::http_transport(*response.body_error));
    return fail(Error::io(fmt::format("Failed to read JSON: {}", *response.body_error)));
  }
  auto value = parse_json(response.body);
  if (!value) return fail(Error::io(fmt::format("Failed to read JSON: {}", value.error().message())));
  return value;
}

}  // namespace talvex::dxtrade::http
