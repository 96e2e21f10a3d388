// A command whose behaviour is not part of this build yet: it keeps its place
// in the tree and says so when run.
#pragma once

#include "cmd/commands.hpp"

namespace kesu::cmd {

CommandPtr unavailableCommand(std::string use, std::string shortHelp, bool disableFlagsInUseLine = false);

}  // namespace kesu::cmd
