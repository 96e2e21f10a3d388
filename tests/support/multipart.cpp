// A multipart/form-data body is a series of parts, each opened by a line
// "--" + boundary, followed by header lines, an empty line and the part's
// bytes; the CRLF before the next delimiter belongs to the delimiter. The
// series ends with "--" + boundary + "--". The boundary comes from the
// Content-Type parameter `boundary`, possibly quoted.

#include "support/multipart.hpp"

#include <algorithm>
#include <cctype>

namespace kesu::test {
namespace {

std::string lower(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(), [](unsigned char c) { return std::tolower(c); });
  return result;
}

// The value of `key="..."` or `key=...` in a header value such as
// `form-data; name="file"; filename="a.zip"`.
std::optional<std::string> parameter(std::string_view header, std::string_view key) {
  std::string lowered = lower(header);
  std::string wanted = lower(key) + "=";
  for (size_t at = lowered.find(wanted); at != std::string::npos; at = lowered.find(wanted, at + 1)) {
    if (at != 0 && lowered[at - 1] != ' ' && lowered[at - 1] != ';') continue;
    std::string_view rest = header.substr(at + wanted.size());
    if (!rest.empty() && rest.front() == '"') {
      size_t close = rest.find('"', 1);
      if (close == std::string_view::npos) return std::nullopt;
      return std::string(rest.substr(1, close - 1));
    }
    return std::string(rest.substr(0, rest.find(';')));
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> MultipartPart::Header(std::string_view headerName) const {
  std::string wanted = lower(headerName);
  for (const auto& [key, value] : headers) {
    if (lower(key) == wanted) return value;
  }
  return std::nullopt;
}

std::expected<std::vector<MultipartPart>, std::string> ParseMultipart(const RecordedRequest& request) {
  auto contentType = request.Header("Content-Type");
  if (!contentType || !lower(*contentType).starts_with("multipart/form-data")) {
    return std::unexpected("not a multipart/form-data request");
  }
  auto boundary = parameter(*contentType, "boundary");
  if (!boundary || boundary->empty()) return std::unexpected("no boundary in Content-Type");

  const std::string& body = request.body;
  const std::string opening = "--" + *boundary;
  const std::string delimiter = "\r\n--" + *boundary;
  if (!body.starts_with(opening)) return std::unexpected("body does not start with the boundary");

  std::vector<MultipartPart> parts;
  size_t at = opening.size();
  for (;;) {
    if (body.compare(at, 2, "--") == 0) return parts;  // closing delimiter
    if (body.compare(at, 2, "\r\n") != 0) return std::unexpected("boundary not followed by CRLF");
    at += 2;
    size_t headEnd = body.find("\r\n\r\n", at);
    if (headEnd == std::string::npos) return std::unexpected("part without an empty line after its headers");
    MultipartPart part;
    for (size_t line = at; line < headEnd;) {
      size_t end = std::min(body.find("\r\n", line), headEnd);
      std::string_view text(body.data() + line, end - line);
      size_t colon = text.find(':');
      if (colon == std::string_view::npos) return std::unexpected("malformed part header");
      std::string_view value = text.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      part.headers.emplace_back(std::string(text.substr(0, colon)), std::string(value));
      line = end + 2;
    }
    size_t next = body.find(delimiter, headEnd + 4);
    if (next == std::string::npos) return std::unexpected("part not closed by the boundary");
    part.body = body.substr(headEnd + 4, next - headEnd - 4);
    if (auto disposition = part.Header("Content-Disposition")) {
      part.name = parameter(*disposition, "name").value_or("");
      part.filename = parameter(*disposition, "filename");
    }
    parts.push_back(std::move(part));
    at = next + delimiter.size();
  }
}

}  // namespace kesu::test
