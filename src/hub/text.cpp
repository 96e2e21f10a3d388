#include "hub/text.hpp"

namespace kesu::hub {

std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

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

}  // namespace kesu::hub
