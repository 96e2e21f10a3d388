#include "hub/escape.hpp"

#include "util/ascii.hpp"

namespace kesu::hub {
namespace {

bool isUnreserved(unsigned char c) {
  return util::IsAsciiAlnum(static_cast<char>(c)) || c == '-' || c == '_' || c == '.' || c == '~';
}

std::string escape(std::string_view value, bool spaceAsPlus) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  // Unsigned, so that a byte above 0x7F shifts to a valid index into kHex: 0xC3 gives 12 and 3,
  // hence "%C3".
  for (const unsigned char c : value) {
    if (isUnreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ' && spaceAsPlus) {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

}  // namespace

std::string QueryEscape(std::string_view value) { return escape(value, true); }

std::string PathEscape(std::string_view segment) {
  // "." and ".." are dot segments: a client or server that tidies the path
  // would step out of the endpoint. Escaped, they are plain names.
  if (!segment.empty() && segment.find_first_not_of('.') == std::string_view::npos) {
    std::string out;
    for (size_t i = 0; i < segment.size(); ++i) out += "%2E";
    return out;
  }
  return escape(segment, false);
}

std::string FormEncode(const std::map<std::string, std::string>& values) {
  std::string out;
  for (const auto& [key, value] : values) {
    // Empty only before the first pair, since even an empty key with an empty value adds "=", so
    // later pairs always get their separator.
    if (!out.empty()) out += '&';
    out += QueryEscape(key);
    out += '=';
    out += QueryEscape(value);
  }
  return out;
}

}  // namespace kesu::hub
