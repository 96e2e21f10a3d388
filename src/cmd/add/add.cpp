#include "cli/group.hpp"
#include "cmd/commands.hpp"

namespace kesu::cmd {

CommandPtr newAddCommand(bool withOperatorCommands) {
  std::vector<CommandPtr> subs;
  subs.push_back(add::newDeviceCommand());
  subs.push_back(add::newAotCommand());
  subs.push_back(add::newTenantCommand());
  // Operator command: its flags are registered in every case, but it is
  // attached only for the operator's access level.
  auto accountcommand = add::newAccountCommand();
  subs.push_back(withOperatorCommands ? std::move(accountcommand) : nullptr);
  subs.push_back(add::newUserCommand());
  return cli::GroupCommand("add", "Add to a resource", std::move(subs));
}

}  // namespace kesu::cmd
