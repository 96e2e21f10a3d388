/*
 * Turns the text of a dot-separated token into its claims, or into an error text. ReadClaims
 * splits the token and sends the header and the claims through decodeObject, which decodes
 * base64url, checks the JSON syntax and parses. The first step that fails ends the reading.
 */
#include "auth/claims.hpp"

#include <array>
#include <nlohmann/json.hpp>
#include <vector>

#include "hub/reindent.hpp"

namespace kesu::auth {
namespace {

// Indexed by byte value and built at compile time; -1 marks a byte outside the alphabet.
constexpr std::array<int, 256> kBase64UrlValues = [] {
  std::array<int, 256> values{};
  values.fill(-1);
  const std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  for (size_t i = 0; i < alphabet.size(); ++i) values[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
  return values;
}();

std::unexpected<std::string> illegalBase64(size_t offset) {
  return std::unexpected("illegal base64 data at input byte " + std::to_string(offset));
}

// base64url, with or without "=" padding.
std::expected<std::string, std::string> decodeSegment(std::string_view segment) {
  size_t dataLength = segment.size();
  while (dataLength > 0 && segment[dataLength - 1] == '=') --dataLength;
  const size_t padding = segment.size() - dataLength;
  // Padding, when present, must fill the segment to a multiple of four: "QQ==" passes, "QQ=" fails
  // at byte 2.
  if (padding > 0 && (segment.size() % 4 != 0 || padding > 2)) return illegalBase64(dataLength);
  if (dataLength % 4 == 1) return illegalBase64(dataLength - 1);  // a lone last character carries no byte

  std::string out;
  out.reserve(dataLength * 3 / 4);
  uint32_t bits = 0;
  int bitCount = 0;
  for (size_t i = 0; i < dataLength; ++i) {
    const int value = kBase64UrlValues[static_cast<unsigned char>(segment[i])];
    if (value < 0) return illegalBase64(i);
    // For "TWE" (19, 22, 4) the first two characters make 1238, and 1238 >> 4 is 77, 'M'; the
    // third completes 'a'. The 2 bits left over are dropped.
    bits = (bits << 6) | static_cast<uint32_t>(value);
    bitCount += 6;
    if (bitCount >= 8) {
      bitCount -= 8;
      out += static_cast<char>((bits >> bitCount) & 0xFF);
    }
  }
  return out;
}

struct DecodedObject {
  std::string text;
  nlohmann::json json;
};

std::expected<DecodedObject, std::string> decodeObject(std::string_view segment, std::string_view what) {
  auto text = decodeSegment(segment);
  if (!text) return std::unexpected(std::move(text.error()));
  // Runs before the parse so that a syntax error carries ValidateJson's own text; the parse below
  // can only tell that it failed.
  if (auto syntax = hub::ValidateJson(*text); !syntax) return std::unexpected(std::move(syntax.error()));
  auto json = nlohmann::json::parse(*text, nullptr, false);
  if (json.is_discarded()) return std::unexpected("token " + std::string(what) + " is not valid JSON");
  if (!json.is_object()) return std::unexpected("token " + std::string(what) + " is not a JSON object");
  return DecodedObject{std::move(*text), std::move(json)};
}

}  // namespace

std::expected<Claims, std::string> ReadClaims(std::string_view token) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t dot = token.find('.', start);
    // Empty parts count, so "a..b" has three. The third part is counted but not decoded.
    parts.push_back(token.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() != 3) return std::unexpected(std::string("token contains an invalid number of segments"));

  if (auto header = decodeObject(parts[0], "header"); !header) return std::unexpected(std::move(header.error()));
  auto claims = decodeObject(parts[1], "claims");
  if (!claims) return std::unexpected(std::move(claims.error()));

  const nlohmann::json& json = claims->json;
  Claims result;
  result.json = std::move(claims->text);
  // A missing exp, or one that is not a number, is no error: the field stays unset.
  if (auto exp = json.find("exp"); exp != json.end() && exp->is_number()) result.exp = exp->get<double>();
  if (auto sub = json.find("sub"); sub != json.end() && sub->is_string()) result.sub = sub->get<std::string>();
  return result;
}

}  // namespace kesu::auth
