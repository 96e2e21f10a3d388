/*
 * Prints the program's name and version to the command's own output stream; it sets no pre-run
 * check, so no login is asked for.
 */
#include "cmd/version.hpp"

#include <ostream>

#include "cmd/commands.hpp"

namespace kesu::cmd {

CommandPtr newVersionCommand() {
  auto cmd = std::make_unique<cli::Command>("version", "Displays the version of the current CLI");
  cmd->run = [](cli::Command& self, const cli::Args&) {
    std::ostream& out = self.Io().out;
    out << "Kesu CLI\n"
        << "Version: v" << kVersion << "\n";
    return 0;
  };
  return cmd;
}

}  // namespace kesu::cmd
