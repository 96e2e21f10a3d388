#include "cli/complete.hpp"

namespace kesu::cli {

// Placeholder until the shell scripts land: no shell is known yet.
bool WriteCompletionScript(const Command&, const std::string&, std::ostream&) { return false; }

}  // namespace kesu::cli
