// The program's version, shown by `kesu version` and used for the manual
// pages. It is defined once, in CMakeLists.txt (project VERSION).
#pragma once

#include <string_view>

namespace kesu::cmd {

#ifndef KESU_PROGRAM_VERSION
#error "KESU_PROGRAM_VERSION comes from CMakeLists.txt"
#endif
inline constexpr std::string_view kVersion = KESU_PROGRAM_VERSION;

}  // namespace kesu::cmd
