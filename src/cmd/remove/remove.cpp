/*
 * Builds the `remove` parent command: the four subcommands are created at once and moved into the
 * group in this order.
 */
#include "cli/group.hpp"
#include "cmd/commands.hpp"

namespace kesu::cmd {

CommandPtr newRemoveCommand() {
  std::vector<CommandPtr> subs;
  subs.push_back(remove::newTenantCommand());
  subs.push_back(remove::newDeviceCommand());
  subs.push_back(remove::newGroupCommand());
  subs.push_back(remove::newUserCommand());
  return cli::GroupCommand("remove", "Remove a specified resource", std::move(subs));
}

}  // namespace kesu::cmd
