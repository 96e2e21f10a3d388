// The group commands (add, list, ...): a name, a short help and a run step
// that prints the group's own help, also when given a word that names none of
// its sub-commands.
#pragma once

#include <initializer_list>

#include "cmd/commands.hpp"

namespace kesu::cmd {

CommandPtr groupCommand(std::string name, std::string shortHelp, std::vector<CommandPtr> subCommands);

}  // namespace kesu::cmd
