/*
 * Builds the `set` parent command, whose single subcommand stores the default device.
 */
#include "cli/group.hpp"
#include "cmd/commands.hpp"

namespace kesu::cmd {

CommandPtr newSetCommand() {
  std::vector<CommandPtr> subs;
  subs.push_back(set::newDeviceCommand());
  return cli::GroupCommand("set", "Set a specified value in the configuration file.", std::move(subs));
}

}  // namespace kesu::cmd
