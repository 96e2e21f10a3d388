#include "cmd/login/guid.hpp"

#include "util/ascii.hpp"

namespace kesu::cmd::login {

std::string CheckValidGuid(std::string_view value, std::string_view name) {
  bool valid = value.size() == 36;
  for (size_t i = 0; valid && i < value.size(); ++i) {
    const bool hyphenPlace = i == 8 || i == 13 || i == 18 || i == 23;
    valid = hyphenPlace ? value[i] == '-' : util::IsAsciiHexDigit(value[i]);
  }
  return valid ? std::string() : std::string(name) + " is not in proper guid format";
}

}  // namespace kesu::cmd::login
