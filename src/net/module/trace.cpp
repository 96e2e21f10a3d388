// Which values count as secrets is decided by name, never by looking at the
// value: a trace that shows "Authorization: [redacted]" tells the reader the
// header was sent without telling anyone the token. Bodies are never traced,
// so the tokens that travel in bodies (the identity provider's answers, the
// device code, the hub token) need no rule here.
#include "net/module/trace.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "util/ascii.hpp"

namespace kesu::net::module::trace {
namespace {

bool mentionsAny(const std::string& name, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return name.find(w) != std::string::npos; });
}

std::string redactQuery(std::string_view query) {
  std::string out;
  size_t start = 0;
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view pair = query.substr(start, end - start);
    const size_t equals = pair.find('=');
    if (equals != std::string_view::npos && IsSecretField(pair.substr(0, equals))) {
      out.append(pair.substr(0, equals + 1)).append(kRedacted);
    } else {
      out.append(pair);
    }
    if (end == query.size()) break;
    out += '&';
    start = end + 1;
  }
  return out;
}

// A header value with every address in it (a Location, a Link, a
// Content-Location) redacted as a traced address is: each word holding a
// query or a scheme, between blanks, quotes, angle brackets, commas and
// semicolons.
std::string redactAddressesIn(std::string_view value) {
  constexpr std::string_view kDelimiters = " \t<>\"',;";
  std::string out;
  size_t start = 0;
  while (start < value.size()) {
    const size_t end = std::min(value.find_first_of(kDelimiters, start), value.size());
    const std::string_view word = value.substr(start, end - start);
    if (word.find('?') != std::string_view::npos || word.find("://") != std::string_view::npos) {
      out += RedactAddress(word);
    } else {
      out.append(word);
    }
    if (end < value.size()) out += value[end];
    start = end + 1;
  }
  return out;
}

}  // namespace

int LevelOf(const char* value) {
  if (value == nullptr || *value == '\0') return 0;
  char* end = nullptr;
  errno = 0;
  const long number = std::strtol(value, &end, 10);
  if (errno == 0 && end != value && *end == '\0') return number <= 0 ? 0 : (number >= 2 ? 2 : 1);
  return 1;
}

int Level() { return LevelOf(std::getenv("KESU_DEBUG")); }

bool IsSecretHeader(std::string_view name) {
  const std::string n = util::AsciiLower(name);
  return n == "cookie" || n == "set-cookie" ||
         mentionsAny(n, {"auth", "token", "secret", "password", "passwd", "key", "psk", "session"});
}

bool IsSecretField(std::string_view name) {
  const std::string n = util::AsciiLower(name);
  return n == "code" || n == "device_code" || n == "sig" ||
         mentionsAny(
             n, {"token", "secret", "password", "passwd", "key", "signature", "credential", "psk", "session", "auth"});
}

std::string RedactAddress(std::string_view address) {
  std::string out;
  std::string_view rest = address;
  if (const size_t scheme = rest.find("://"); scheme != std::string_view::npos) {
    out.append(rest.substr(0, scheme + 3));
    rest.remove_prefix(scheme + 3);
    const size_t authorityEnd = std::min(rest.find_first_of("/?#"), rest.size());
    const std::string_view authority = rest.substr(0, authorityEnd);
    // A password, or a user part that is a bare token (nats://TOKEN@host).
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
      const std::string_view user = authority.substr(0, at);
      const size_t colon = user.find(':');
      out.append(colon == std::string_view::npos ? kRedacted : user.substr(0, colon + 1));
      if (colon != std::string_view::npos) out.append(kRedacted);
      out.append(authority.substr(at));
    } else {
      out.append(authority);
    }
    rest.remove_prefix(authorityEnd);
  }
  const size_t question = rest.find('?');
  if (question == std::string_view::npos) return out.append(rest);
  out.append(rest.substr(0, question + 1));
  rest.remove_prefix(question + 1);
  const size_t hash = std::min(rest.find('#'), rest.size());
  out.append(redactQuery(rest.substr(0, hash)));
  return out.append(rest.substr(hash));
}

std::string RedactHeaderLine(std::string_view line) {
  const size_t colon = line.find(':');
  const size_t blank = line.find(' ');
  if (colon != std::string_view::npos && (blank == std::string_view::npos || colon < blank)) {
    const std::string_view name = line.substr(0, colon);
    if (IsSecretHeader(name)) return std::string(name) + ": " + std::string(kRedacted);
    return std::string(line.substr(0, colon + 1)) + redactAddressesIn(line.substr(colon + 1));
  }
  // A request line ("GET /api/x?token=... HTTP/1.1") or a status line.
  std::string out;
  size_t start = 0;
  while (start <= line.size()) {
    size_t end = line.find(' ', start);
    if (end == std::string_view::npos) end = line.size();
    out.append(RedactAddress(line.substr(start, end - start)));
    if (end == line.size()) break;
    out += ' ';
    start = end + 1;
  }
  return out;
}

void Line(std::string_view text) {
  std::string line(text);
  line += '\n';
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace kesu::net::module::trace
