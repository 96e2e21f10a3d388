// Values from the hub placed in printed lines. On a terminal their control
// characters are shown as escapes, so that text from the hub cannot drive it.
#pragma once

#include <string>
#include <string_view>

#include "cli/io.hpp"

namespace kesu::cli {

// `value` with its C0 and C1 control characters (tab excepted) shown as
// "\x1b"-style escapes.
std::string EscapeControls(std::string_view value);

// EscapeControls when `io`'s standard output is a terminal, the bytes
// unchanged otherwise.
std::string ShownOnTerminal(const Io& io, std::string_view value);

}  // namespace kesu::cli
