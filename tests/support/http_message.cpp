// HTTP/1.1 as far as a test peer needs it. A request is a request line
// "METHOD SP TARGET SP VERSION", header lines "Name: value", an empty line,
// then a body framed either by Content-Length or by chunked transfer coding
// (hexadecimal size line, that many bytes, CRLF, ending with a zero-size
// chunk and optional trailer lines). The method is taken as any token, so
// "Delete" and "Patch" arrive as spelled. A client that sends
// "Expect: 100-continue" is told to go on before the body is read.
// Replies always close the connection, so one request is read per connection.

#include "support/http_message.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <ostream>

namespace kesu::test {
namespace {

// Turns a byte stream supplied by a callback into a RecordedRequest, and a scripted Reply into the
// bytes to send back. ReadHttpRequest puts one Input over the callback and draws both head and
// body from it, because a read for the head may already have brought in body bytes. Failures
// travel up as error texts in std::expected; exceptions from number parsing are caught and turned
// into such texts. Header lookups in both directions share one comparison that ignores letter
// case.
constexpr size_t kMaxHead = 1 << 20;

// The size check comes first because std::equal reads as many characters from `b` as `a` has. The
// casts matter since std::tolower is undefined for negative char values.
bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The result is a view into the caller's text, so it must not outlive that text.
std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Buffered input over the read function.
class Input {
 public:
  // Only a reference to the read function is kept, so the function must outlive this object.
  explicit Input(const ReadFn& read) : read_(read) {}

  // Appends whatever one read delivers, up to 16384 bytes. End of stream and a read error both
  // give false; callers word the error to fit what they were waiting for.
  bool Fill() {
    char chunk[16384];
    long n = read_(chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  // Bytes up to (not including) `delimiter`, which is consumed.
  std::expected<std::string, std::string> Until(std::string_view delimiter, size_t limit) {
    size_t found;
    // Each round searches again from pos_, so a delimiter split between two reads is still found.
    while ((found = buffer_.find(delimiter, pos_)) == std::string::npos) {
      // Checked only while the delimiter is missing and before the next read, so the unread text
      // can pass the limit by up to one 16384-byte read before it is refused.
      if (buffer_.size() - pos_ > limit) return std::unexpected("request head too long");
      if (!Fill()) return std::unexpected("connection closed in the middle of a request");
    }
    std::string text = buffer_.substr(pos_, found - pos_);
    pos_ = found + delimiter.size();
    return text;
  }

  // Returns exactly `count` bytes or an error, never a shorter piece. Surplus bytes stay buffered
  // for the next call, and a count of 0 succeeds without reading.
  std::expected<std::string, std::string> Take(size_t count) {
    while (buffer_.size() - pos_ < count) {
      if (!Fill()) return std::unexpected("connection closed before the end of the body");
    }
    std::string bytes = buffer_.substr(pos_, count);
    pos_ += count;
    return bytes;
  }

 private:
  const ReadFn& read_;
  std::string buffer_;
  size_t pos_ = 0;
};

// Rebuilds the body chunk by chunk: "4\r\nWiki\r\n0\r\n\r\n" gives size 4, the bytes "Wiki", their
// CRLF, then size 0 and an empty trailer line, so "Wiki" is returned.
std::expected<std::string, std::string> readChunked(Input& in) {
  std::string body;
  for (;;) {
    auto sizeLine = in.Until("\r\n", kMaxHead);
    if (!sizeLine) return std::unexpected(sizeLine.error());
    // Drops a chunk extension: "1a;name=x" leaves "1a", which is 26 bytes. Without a semicolon,
    // find gives npos and the whole line is kept.
    std::string digits = sizeLine->substr(0, sizeLine->find(';'));
    size_t size = 0;
    try {
      size = std::stoul(digits, nullptr, 16);
    } catch (...) {
      return std::unexpected("bad chunk size line: " + *sizeLine);
    }
    // The zero-size chunk has no data and no CRLF of its own after it, so it must skip the steps
    // below.
    if (size == 0) break;
    auto data = in.Take(size);
    if (!data) return std::unexpected(data.error());
    body += *data;
    auto end = in.Take(2);
    if (!end) return std::unexpected(end.error());
    if (*end != "\r\n") return std::unexpected("chunk not followed by CRLF");
  }
  // Trailer lines are read and dropped; they don't reach the request's headers.
  for (;;) {  // trailer lines up to the empty line
    auto trailer = in.Until("\r\n", kMaxHead);
    if (!trailer) return std::unexpected(trailer.error());
    if (trailer->empty()) return body;
  }
}

// A status outside the table gets the word "Status", so 418 is sent as "HTTP/1.1 418 Status".
const char* reasonPhrase(int status) {
  static const std::map<int, const char*> phrases = {{100, "Continue"},
                                                     {200, "OK"},
                                                     {201, "Created"},
                                                     {202, "Accepted"},
                                                     {204, "No Content"},
                                                     {301, "Moved Permanently"},
                                                     {302, "Found"},
                                                     {304, "Not Modified"},
                                                     {400, "Bad Request"},
                                                     {401, "Unauthorized"},
                                                     {403, "Forbidden"},
                                                     {404, "Not Found"},
                                                     {405, "Method Not Allowed"},
                                                     {409, "Conflict"},
                                                     {410, "Gone"},
                                                     {422, "Unprocessable Entity"},
                                                     {428, "Precondition Required"},
                                                     {429, "Too Many Requests"},
                                                     {500, "Internal Server Error"},
                                                     {502, "Bad Gateway"},
                                                     {503, "Service Unavailable"},
                                                     {599, "Unscripted"}};
  auto it = phrases.find(status);
  return it == phrases.end() ? "Status" : it->second;
}

bool hasHeader(const HeaderList& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return equalsIgnoreCase(h.first, name); });
}

}  // namespace

std::string RecordedRequest::Path() const { return target.substr(0, target.find('?')); }

// Splits at the first "?" only, so "/a?x=1?y" gives "x=1?y". "/a?" and "/a" both give an empty
// text.
std::string RecordedRequest::Query() const {
  size_t mark = target.find('?');
  return mark == std::string::npos ? "" : target.substr(mark + 1);
}

std::optional<std::string> RecordedRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoreCase(key, name)) return value;
  }
  return std::nullopt;
}

size_t RecordedRequest::HeaderCount(std::string_view name) const {
  return static_cast<size_t>(
      std::count_if(headers.begin(), headers.end(), [&](const auto& h) { return equalsIgnoreCase(h.first, name); }));
}

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of
// RecordedRequest. The body is cut to 512 bytes, while the printed size is the full one.
void PrintTo(const RecordedRequest& request, std::ostream* os) {
  *os << request.method << " " << request.target << " " << request.version;
  for (const auto& [name, value] : request.headers) *os << "\n  " << name << ": " << value;
  *os << "\n  body (" << request.body.size() << " bytes): " << request.body.substr(0, 512);
}

std::expected<RecordedRequest, std::string> ReadHttpRequest(const ReadFn& read, const WriteFn& write) {
  Input in(read);
  auto head = in.Until("\r\n\r\n", kMaxHead);
  if (!head) return std::unexpected(head.error());

  RecordedRequest request;
  // The head comes without its closing empty line, so a request with no headers holds no CRLF;
  // lineEnd is then npos and the whole head is the request line.
  size_t lineEnd = head->find("\r\n");
  std::string_view requestLine = std::string_view(*head).substr(0, lineEnd);
  size_t first = requestLine.find(' ');
  // With no first space, npos is passed on, so the check below covers both cases; npos + 1 would
  // wrap to 0.
  size_t second = first == std::string_view::npos ? first : requestLine.find(' ', first + 1);
  // Exactly two spaces are accepted. In "GET /a HTTP/1.1" they are at 3 and 6, so the target is
  // the 2 characters from position 4.
  if (second == std::string_view::npos || requestLine.find(' ', second + 1) != std::string_view::npos) {
    return std::unexpected("malformed request line: " + std::string(requestLine));
  }
  request.method = requestLine.substr(0, first);
  request.target = requestLine.substr(first + 1, second - first - 1);
  request.version = requestLine.substr(second + 1);

  std::string_view rest =
      lineEnd == std::string::npos ? std::string_view() : std::string_view(*head).substr(lineEnd + 2);
  while (!rest.empty()) {
    size_t end = rest.find("\r\n");
    std::string_view line = rest.substr(0, end);
    // The last header line has no CRLF after it, so rest becomes empty there and the loop ends.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    // Only the first colon separates, so "Host: localhost:8443" keeps its port in the value.
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return std::unexpected("malformed header line: " + std::string(line));
    request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trimBlanks(line.substr(colon + 1))));
  }

  // Must come before any body read: a client waiting for this answer holds its body back, and both
  // sides would wait.
  auto expect = request.Header("Expect");
  if (expect && equalsIgnoreCase(*expect, "100-continue")) {
    if (!write("HTTP/1.1 100 Continue\r\n\r\n")) return std::unexpected("cannot send 100 Continue");
  }

  auto coding = request.Header("Transfer-Encoding");
  // Chunked coding is tested first, so a Content-Length sent along with it is ignored. With
  // neither header, the body stays empty and nothing more is read.
  if (coding && equalsIgnoreCase(trimBlanks(*coding), "chunked")) {
    request.chunked = true;
    auto body = readChunked(in);
    if (!body) return std::unexpected(body.error());
    request.body = std::move(*body);
  } else if (auto length = request.Header("Content-Length")) {
    size_t size = 0;
    try {
      size = std::stoul(*length);
    } catch (...) {
      return std::unexpected("bad Content-Length: " + *length);
    }
    auto body = in.Take(size);
    if (!body) return std::unexpected(body.error());
    request.body = std::move(*body);
  }
  return request;
}

std::string FormatHttpReply(const Reply& reply) {
  // For these statuses reply.body is not sent and no type or length is added, though scripted
  // headers still go out.
  bool bodiless = reply.status < 200 || reply.status == 204 || reply.status == 304;
  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reasonPhrase(reply.status) + "\r\n";
  for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
  if (!bodiless && !hasHeader(reply.headers, "Content-Type")) out += "Content-Type: application/json\r\n";
  // A scripted Content-Length is sent as given, even if it differs from the body's size; otherwise
  // a body of "{}" gives 2.
  if (!bodiless && !hasHeader(reply.headers, "Content-Length")) {
    out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  }
  if (!hasHeader(reply.headers, "Connection")) out += "Connection: close\r\n";
  out += "\r\n";
  if (!bodiless) out += reply.body;
  return out;
}

}  // namespace kesu::test
