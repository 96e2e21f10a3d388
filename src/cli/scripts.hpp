// The completion script of each shell, with "@PROG@" standing for the
// program's name (used both as the command name and inside function names).
#pragma once

#include <string_view>

namespace kesu::cli {

std::string_view BashScript();
std::string_view ZshScript();
std::string_view FishScript();
std::string_view PowerShellScript();

}  // namespace kesu::cli
