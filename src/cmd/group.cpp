/*
 * Builds a command that prints its own help and returns 0 when run, and moves the given
 * sub-commands into it in order.
 */
#include "cmd/group.hpp"

#include <iostream>

namespace kesu::cmd {

CommandPtr groupCommand(std::string name, std::string shortHelp, std::vector<CommandPtr> subCommands) {
  auto group = std::make_unique<cli::Command>(std::move(name), std::move(shortHelp));
  group->run = [](cli::Command& self, const cli::Args&) {
    self.PrintHelp(std::cout);
    return 0;
  };
  for (auto& sub : subCommands) {
    // Null entries are allowed: newListCommand passes one for an operator command it leaves out.
    if (sub) group->AddCommand(std::move(sub));
  }
  return group;
}

}  // namespace kesu::cmd
