// The group commands (add, list, ...): a name, a short help and a run step
// that prints the group's own help, also when given a word that names none of
// its sub-commands.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/command.hpp"

namespace kesu::cli {

std::unique_ptr<Command> GroupCommand(std::string name, std::string shortHelp,
                                      std::vector<std::unique_ptr<Command>> subCommands);

}  // namespace kesu::cli
