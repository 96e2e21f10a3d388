// The conventions of every request to the hub: URL = the profile's serverurl
// + path, the hub header set (or a named subset of it) with the profile's
// access token, the method text spelled exactly, the body used as given.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "net/http.hpp"

namespace kesu::hub {

enum class HttpVerb { Get = 1, Put = 2, Post = 3, Delete = 4, Patch = 5 };

// "GET", "PUT", "POST", "Delete", "Patch": sent exactly so.
std::string_view MethodText(HttpVerb verb);

// Members of the hub header set; combine with `|`.
enum HubHeader : unsigned {
  kCacheControl = 1u << 0,    // Cache-Control: no-cache
  kAcceptEncoding = 1u << 1,  // Accept-Encoding: gzip, deflate, br
  kAuthorization = 1u << 2,   // Authorization: Bearer <token>
  kContentType = 1u << 3,     // Content-Type: application/json
};
using HeaderSet = unsigned;
inline constexpr HeaderSet kHubHeaderSet = kCacheControl | kAcceptEncoding | kAuthorization | kContentType;

// The chosen headers in the set's order. The bearer token is `token` when
// given, else the current profile's accesstoken.
net::Headers HubHeaders(HeaderSet set, std::optional<std::string> token = std::nullopt);

// Why a hub request got no answer.
struct RequestError {
  enum class Kind { NotFormed, NoAnswer };
  Kind kind = Kind::NoAnswer;
  std::string text;  // the transport's own text

  // The line commands print by default: "failed to create API request" for
  // a request that cannot be formed, else the text after TrimErrorString.
  std::string Message() const;
};

// One request through the hub client. Either `path`, appended as is to the
// current profile's serverurl, or `address`, a complete URL (the identity
// provider, the environment service, the hub of an environment being logged
// into). The method text is sent exactly as spelled: the hub's routes expect
// "GET", "PUT", "POST", "Delete", "Patch" (see MethodText), while a few
// commands send "DELETE" or "PATCH".
struct HubRequest {
  std::string method = "GET";
  std::string path;
  std::string address;                // used instead of serverurl + path when not empty
  HeaderSet headers = kHubHeaderSet;  // which of the hub header set, in the set's order
  std::optional<std::string> token;   // bearer token other than the profile's accesstoken
  net::Headers extraHeaders;          // sent after the chosen hub headers
  std::string body;
  std::optional<net::BodySource> source;
  std::function<void(uint64_t sent, uint64_t total)> progress;
  std::chrono::milliseconds timeout{0};                  // zero: no time limit
  std::function<void(std::string_view piece)> bodySink;  // see HttpRequest
};

// The transport's request for `request`: its URL, headers and body as
// Request sends them (for requests handed to an Exchange).
net::HttpRequest HttpRequestOf(const HubRequest& request);

// The one request entry above the transport. An answer with any status is a
// value; check `bodyError` before using the body. No answer is a RequestError
// that tells a request that could not be formed from one that got no answer.
std::expected<net::HttpResponse, RequestError> Request(const HubRequest& request);

}  // namespace kesu::hub
