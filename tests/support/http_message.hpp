// The two HTTP/1.1 messages the fake hub deals in: a request exactly as it
// came over the wire, and a scripted reply. Reading and writing them is kept
// free of any TLS type so the rules can be read in one place.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kesu::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request as received: nothing normalised, headers in arrival order.
struct RecordedRequest {
  std::string method;   // exactly as sent: "Delete" stays "Delete"
  std::string target;   // path with its raw query, "/api/devices?name=a+b"
  std::string version;  // "HTTP/1.1"
  HeaderList headers;   // names as sent, values without surrounding blanks
  std::string body;     // raw bytes; a chunked body is recorded de-chunked
  bool chunked = false;

  std::string Path() const;   // target up to "?"
  std::string Query() const;  // raw text after "?", "" when none
  // The first header of that name (matched without regard to letter case).
  std::optional<std::string> Header(std::string_view name) const;
  // How many headers carry that name (a header must not be sent twice).
  size_t HeaderCount(std::string_view name) const;
};

// Shows the request in gtest failure messages.
void PrintTo(const RecordedRequest& request, std::ostream* os);

// A scripted answer. Without a Content-Type header, "application/json" is
// sent; Content-Length and "Connection: close" are always added unless given.
struct Reply {
  Reply(int statusCode = 200, std::string bodyBytes = {}, HeaderList headerList = {},
        std::chrono::milliseconds wait = std::chrono::milliseconds(0))
      : status(statusCode), body(std::move(bodyBytes)), headers(std::move(headerList)), delay(wait) {}

  int status;
  std::string body;
  HeaderList headers;
  std::chrono::milliseconds delay;  // wait before answering (cut short when the hub stops)
};

// Reads one request. `read` fills up to `size` bytes and returns how many,
// 0 at the end of the stream or -1 on error; `write` sends bytes (used for
// "100 Continue"). An error text when the stream ends early or is malformed.
using ReadFn = std::function<long(char* buffer, size_t size)>;
using WriteFn = std::function<bool(std::string_view bytes)>;
std::expected<RecordedRequest, std::string> ReadHttpRequest(const ReadFn& read, const WriteFn& write);

// The reply as bytes on the wire.
std::string FormatHttpReply(const Reply& reply);

}  // namespace kesu::test
