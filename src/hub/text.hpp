// Small text rules used around hub requests.
#pragma once

#include <string>
#include <string_view>

namespace kesu::hub {

// `text` with ASCII letters in lower case; other bytes stay as they are.
std::string AsciiLower(std::string_view text);

// The error text with one leading "graphql: " removed.
std::string TrimErrorString(std::string_view error);

// "" when `value` is a GUID (8-4-4-4-12 hexadecimal digits, no braces), else
// `name` + " is not in proper guid format".
std::string CheckValidGuid(std::string_view value, std::string_view name);

}  // namespace kesu::hub
