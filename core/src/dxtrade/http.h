#pragma once
// The adapter's HTTPS client (libcurl): browser-like requests whose header
// lists go out exactly as given, with connections kept open between
// requests so that a session pays one TLS handshake, not one per order.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "talvex/error.h"
#include "talvex/types.h"

namespace talvex::dxtrade::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/133.0.0.0 Safari/537.36";

// While logging in, on the connect worker thread, a request may take this
// long: up to 30 s to connect and as long again for the answer.
inline constexpr std::chrono::seconds kLoginRequestTimeout{60};
// REST calls run on the terminal's thread, which draws nothing while it
// waits: a platform that accepts the connection but never answers must not
// freeze the screen for longer than this.
inline constexpr std::chrono::seconds kRestRequestTimeout{10};

// The final response of a request (after redirects).
struct Response {
  long status = 0;
  std::string url;                       // the URL that answered
  std::vector<std::string> set_cookies;  // its Set-Cookie values, in order
  std::string body;                      // the bytes received (decoded)
  // Set when the answer's head arrived but its body could not be read to
  // the end; `timed_out` when that was the request's time bound.
  std::optional<std::string> body_error;
  bool timed_out = false;
  // A redirect that was not followed: its Location as written.
  std::optional<std::string> location;

  bool is_error_status() const { return status >= 400; }
  // A 3xx answer: a redirect the request did not follow.
  bool is_redirect() const { return status >= 300 && status < 400; }
};

// Which redirects a request follows (at most 5 in a row).
enum class Redirects {
  Follow,      // any; cookies are not sent to another host
  SameOrigin,  // only to the same scheme, host and port; any other ends
               // the request with the redirect as its Response
  Never,       // none: a 3xx answer is the Response
};

// The host and port of a URL as written in it ("host:port", or the host
// alone when it names no port); "" when it names no host (a relative
// reference such as "/api/x").
std::string host_as_written(std::string_view url);

// Whether both URLs have the same scheme, host and port (the scheme's
// default port when none is named). False when either cannot be parsed.
bool same_origin(const std::string& url, const std::string& other);

// Where a redirect points, for messages: the Location's host, or the
// Location as given when it names no host.
std::string redirect_target(const Response& response);

// One connection pool for one broker session. Requests may come from any
// thread; they are served one at a time.
class Client {
 public:
  // HttpError when libcurl cannot be set up.
  static Result<std::unique_ptr<Client>> create();
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The bound of every later request, from connecting to the last body
  // byte. Set before the client is shared.
  void set_request_timeout(std::chrono::milliseconds timeout) { request_timeout_ = timeout; }

  // Sends one request with exactly these headers, in this order (plus Host,
  // User-Agent and Content-Length). A body is sent for POST and PUT, and for
  // other methods when given. Any answer is a Response, error statuses
  // included, and so is a redirect that `redirects` does not let it
  // follow; no answer (connect, TLS, time-out, bad URL): HttpError with the
  // client's description.
  Result<Response> request(std::string_view method, const std::string& url, const Headers& headers,
                           std::optional<std::string_view> body = std::nullopt,
                           Redirects redirects = Redirects::SameOrigin);

 private:
  explicit Client(void* handle) : handle_(handle) {}
  // One request; with `follow`, libcurl follows every redirect itself.
  Result<Response> perform(std::string_view method, const std::string& url, const Headers& headers,
                           std::optional<std::string_view> body, bool follow);
  Result<Response> follow_same_origin(std::string_view method, const std::string& url, const Headers& headers,
                                      std::optional<std::string_view> body);
  std::mutex mutex_;
  void* handle_;  // CURL*
  std::chrono::milliseconds request_timeout_ = kLoginRequestTimeout;
};

// An error status as HttpError "HTTP {status} from {url}: {body}" (the body
// part empty when it could not be read).
Error status_error(const Response& response);

// A request's outcome with error statuses turned into status_error.
Result<Response> successful(Result<Response> response);

// A request that may safely be asked again (a read, a subscription) whose
// redirect was not followed: HttpError "Platform answered {status}
// (redirect to {target}) — not followed"; other outcomes unchanged.
Result<Response> not_redirected(Result<Response> response);

// A request that must never be sent twice (an order, a cancel, a close, an
// account switch), sent with Redirects::Never: a 3xx answer leaves its fate
// unknown and is Refused "{operation} outcome unknown — the platform
// answered {status} (redirect to {target}); check the orders table", shown
// as it stands; other outcomes unchanged.
Result<Response> answered_once(std::string_view operation, Result<Response> response);

// The body as text (invalid UTF-8 replaced), or absent when unreadable.
std::optional<std::string> body_text(const Response& response);

// The body as text; IoError with the client's text when it could not be
// read.
Result<std::string> read_body_text(const Response& response);

// The body parsed as JSON: IoError "Failed to read JSON: {}"; a body cut by
// the time bound keeps the client's HttpError.
Result<Json> read_body_json(const Response& response);

}  // namespace talvex::dxtrade::http
