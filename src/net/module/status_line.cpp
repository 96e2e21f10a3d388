/*
 * Turns the first line of an HTTP answer into a numeric code and a display text. The parser cuts
 * the version off at the first space, reads the code from what remains, and consults the phrase
 * table only when an answer newer than HTTP/1 came without a reason. Nothing here reports an
 * error: a line without a readable code yields code 0.
 */
#include "net/module/status_line.hpp"

namespace kesu::net::module {
namespace {

struct StatusText {
  int code;
  const char* reason;
};

// Searched from the top, so the order is free; a code left out here is shown as its bare number.
constexpr StatusText kReasonPhrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Request Entity Too Large"},
    {414, "Request URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Requested Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

// The result is a view into the caller's buffer, so it must not outlive that buffer.
std::string_view trim(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string_view ReasonPhrase(long code) {
  for (const auto& entry : kReasonPhrases) {
    if (entry.code == code) return entry.reason;
  }
  return "";
}

StatusLine ParseStatusLine(std::string_view line) {
  const size_t space = line.find(' ');
  const std::string_view version = line.substr(0, space);
  // Without the npos test, space + 1 would wrap to 0 and the whole line would pass for the status.
  const std::string_view rest = space == std::string_view::npos ? std::string_view{} : trim(line.substr(space + 1));

  StatusLine status;
  // Stops at the first non-digit and after three digits, so "2000" reads as 200 and the sum cannot
  // overflow.
  for (size_t i = 0; i < rest.size() && i < 3 && rest[i] >= '0' && rest[i] <= '9'; ++i) {
    status.code = status.code * 10 + (rest[i] - '0');
  }
  // Three characters hold the code alone: "HTTP/2 503 \r\n" trims to "503", which becomes "503
  // Service Unavailable".
  const bool reasonMissing = rest.size() <= 3;
  if (reasonMissing && !version.starts_with("HTTP/1") && !ReasonPhrase(status.code).empty()) {
    status.text = std::string(rest) + " " + std::string(ReasonPhrase(status.code));
  } else {
    // An HTTP/1 answer without a reason also lands here and keeps its bare code.
    status.text = std::string(rest);
  }
  return status;
}

}  // namespace kesu::net::module
