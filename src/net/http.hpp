// HTTP exchanges, carried out by the network module. Every request (hub,
// identity provider, environment service, registry upload) is a value handed
// to Send; the differences between requests are data, never copies of the
// transport.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kesu::net {

using Headers = std::vector<std::pair<std::string, std::string>>;

// A request body produced in pieces (an upload streamed from disk). `read`
// fills up to `size` bytes and returns how many it wrote, 0 at the end.
struct BodySource {
  uint64_t length = 0;
  std::function<size_t(char* buffer, size_t size)> read;
};

// The method of a request that only connects (and shakes hands for https),
// sends nothing and gets an answer with status 0.
inline constexpr std::string_view kConnectOnly = "CONNECT";

struct HttpRequest {
  std::string method;  // sent exactly as spelled ("Delete", "Patch" included); kConnectOnly
  std::string url;
  Headers headers;   // exactly these, nothing added that changes the request's meaning
  std::string body;  // used when `source` is not set
  std::optional<BodySource> source;
  // Called during an upload with bytes sent so far and the total.
  std::function<void(uint64_t sent, uint64_t total)> progress;
  // Limit for the whole transfer; zero: none (the default of every command).
  std::chrono::milliseconds timeout{0};
  // When set, the answer's body (decoded) is handed over here piece by piece
  // as it arrives instead of being kept: HttpResponse::body stays empty.
  std::function<void(std::string_view piece)> bodySink;
};

struct HttpResponse {
  long status = 0;
  std::string statusLine;  // "404 Not Found": the code and the reason phrase
  Headers headers;
  std::string body;  // decoded when the hub used gzip, deflate or br
  // Set when the answer's head arrived but its body could not be read whole;
  // `body` then holds what was read.
  std::optional<std::string> bodyError;
};

// An error text when no answer arrived (bad URL, connection, TLS, or a
// network module that cannot be loaded); a URL that cannot be parsed is
// reported with the prefix "invalid URL: ".
inline constexpr std::string_view kInvalidUrlPrefix = "invalid URL: ";
std::expected<HttpResponse, std::string> Send(const HttpRequest& request);

// Answers are read into memory, so their decoded size is bounded: 1 GiB, or
// the byte count in KESU_MAX_ANSWER_BYTES. A larger answer stops being read
// and is an answer whose body could not be read whole, with this error text.
inline constexpr uint64_t kDefaultMaxAnswerBytes = uint64_t{1} << 30;
inline constexpr std::string_view kAnswerTooLargeError = "response body too large";

}  // namespace kesu::net
