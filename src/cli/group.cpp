/*
 * Builds a command that owns its sub-commands and, when run itself, prints its help and returns 0.
 */
#include "cli/group.hpp"

namespace kesu::cli {

std::unique_ptr<Command> GroupCommand(std::string name, std::string shortHelp,
                                      std::vector<std::unique_ptr<Command>> subCommands) {
  auto group = std::make_unique<Command>(std::move(name), std::move(shortHelp));
  group->run = [](Command& self, const Args&) {
    self.PrintHelp(self.Io().out);
    return 0;
  };
  for (auto& sub : subCommands) {
    // Null entries are skipped, so callers may pass them.
    if (sub) group->AddCommand(std::move(sub));
  }
  return group;
}

}  // namespace kesu::cli
