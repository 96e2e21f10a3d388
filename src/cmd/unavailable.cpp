/*
 * Builds a placeholder command that keeps its usage and help texts but, when run, prints its full
 * command path and returns 1 as a failure.
 */
#include "cmd/unavailable.hpp"

#include <iostream>

namespace kesu::cmd {

CommandPtr unavailableCommand(std::string use, std::string shortHelp, bool disableFlagsInUseLine) {
  auto cmd = std::make_unique<cli::Command>(std::move(use), std::move(shortHelp));
  cmd->disableFlagsInUseLine = disableFlagsInUseLine;
  cmd->run = [](cli::Command& self, const cli::Args&) {
    std::cout << self.CommandPath() << " is not available in this build" << std::endl;
    return 1;
  };
  return cmd;
}

}  // namespace kesu::cmd
