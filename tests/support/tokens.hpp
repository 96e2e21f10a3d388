// Tokens for tests: base64url without padding, and an unsigned token whose
// claims (and header) the test chooses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kesu::test {

inline std::string Base64Url(std::string_view bytes) {
  constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (const unsigned char c : bytes) {
    bits = (bits << 8) | c;
    count += 8;
    while (count >= 6) {
      count -= 6;
      out += kAlphabet[(bits >> count) & 0x3F];
    }
  }
  if (count > 0) out += kAlphabet[(bits << (6 - count)) & 0x3F];
  return out;
}

inline std::string MakeToken(std::string_view claims, std::string_view header = R"({"alg":"RS256","typ":"JWT"})",
                             std::string_view signature = "sig") {
  return Base64Url(header) + "." + Base64Url(claims) + "." + std::string(signature);
}

}  // namespace kesu::test
