// The form of the identifiers a login is given on the command line.
#pragma once

#include <string>
#include <string_view>

namespace kesu::cmd::login {

// "" when `value` is a GUID (8-4-4-4-12 hexadecimal digits, no braces), else
// `name` + " is not in proper guid format".
std::string CheckValidGuid(std::string_view value, std::string_view name);

}  // namespace kesu::cmd::login
