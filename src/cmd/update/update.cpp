/*
 * Builds the update command group, which so far holds just the device subcommand.
 */
#include "cli/group.hpp"
#include "cmd/commands.hpp"

namespace kesu::cmd {

CommandPtr newUpdateCommand() {
  std::vector<CommandPtr> subs;
  subs.push_back(update::newDeviceCommand());
  return cli::GroupCommand("update", "update resource", std::move(subs));
}

}  // namespace kesu::cmd
