/*
 * Strips a known prefix from error texts, checks the shape of GUIDs and masks the profile's stored
 * tokens in text about to be shown.
 */
#include "hub/text.hpp"

#include <vector>

#include "config/config.hpp"

namespace kesu::hub {

std::string TrimErrorString(std::string_view error) {
  constexpr std::string_view prefix = "graphql: ";
  if (error.starts_with(prefix)) error.remove_prefix(prefix.size());
  return std::string(error);
}

std::string CheckValidGuid(std::string_view value, std::string_view name) {
  auto isHex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  bool valid = value.size() == 36;
  for (size_t i = 0; valid && i < value.size(); ++i) {
    const bool hyphenPlace = i == 8 || i == 13 || i == 18 || i == 23;
    valid = hyphenPlace ? value[i] == '-' : isHex(value[i]);
  }
  return valid ? std::string() : std::string(name) + " is not in proper guid format";
}

std::string_view RedactStoredTokens(std::string_view text, std::string& storage) {
  constexpr size_t kShortestToken = 8;
  constexpr std::string_view kRedacted = "[redacted]";
  std::string_view shown = text;
  for (const char* key : {"accesstoken", "idtoken"}) {
    const std::string token = config::Profile(key);
    // The length test also stops an empty token, which find would match at every position without
    // the loop ever advancing.
    if (token.size() < kShortestToken || shown.find(token) == std::string_view::npos) continue;
    std::string out;
    size_t start = 0;
    for (size_t at = shown.find(token); at != std::string_view::npos; at = shown.find(token, start)) {
      out.append(shown.substr(start, at - start));
      out.append(kRedacted);
      // Resumes after the whole match, so text already replaced is not searched again for this
      // token.
      start = at + token.size();
    }
    out.append(shown.substr(start));
    // On the second key `shown` may already view `storage`, so it is overwritten only once `out`
    // is complete.
    storage = std::move(out);
    shown = storage;
  }
  return shown;
}

}  // namespace kesu::hub
