// The program's version, shown by `kesu version` and used for the manual
// pages and the package.
#pragma once

#include <string_view>

namespace kesu::cmd {

inline constexpr std::string_view kVersion = "0.3.15";

}  // namespace kesu::cmd
