// The GUID form of identifiers given to login.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "cmd/login/guid.hpp"

namespace kesu::cmd::login {
namespace {

// An empty result means the value is valid. Otherwise the message starts with the name the caller
// passed, here "tenant".
TEST(CheckValidGuid, AcceptsOnlyTheHyphenatedHexForm) {
  const std::string refusal = "tenant is not in proper guid format";
  // Length alone does not decide: "1234567-81234-1234-1234-123456789012" has the right 36
  // characters, but its first hyphen comes one place early. Hex digits may be in either case.
  const std::pair<std::string, bool> cases[] = {
      {"12345678-1234-1234-1234-123456789012", true},    {"ABCDEF00-abcd-EF12-3456-7890abcdefAB", true},
      {"{12345678-1234-1234-1234-123456789012}", false}, {"12345678123412341234123456789012", false},
      {"12345678-1234-1234-1234-1234567890123", false},  {"12345678-1234-1234-1234-12345678901", false},
      {"12345678-1234-1234-1234-12345678901g", false},   {"12345678_1234-1234-1234-123456789012", false},
      {"1234567-81234-1234-1234-123456789012", false},   {"", false},
  };
  for (const auto& [value, valid] : cases) {
    EXPECT_EQ(CheckValidGuid(value, "tenant"), valid ? "" : refusal) << value;
  }
}

}  // namespace
}  // namespace kesu::cmd::login
