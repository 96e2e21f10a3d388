#include "cli/group.hpp"
#include "cmd/commands.hpp"

namespace kesu::cmd {

CommandPtr newListCommand(bool withOperatorCommands) {
  std::vector<CommandPtr> subs;
  subs.push_back(list::newDevicesCommand());
  subs.push_back(list::newGroupsCommand());
  subs.push_back(list::newRepositoriesCommand());
  subs.push_back(list::newImagesCommand());
  subs.push_back(list::newContainersCommand());
  // Operator command: its flags are registered in every case, but it is
  // attached only for the operator's access level.
  auto allaccountscommand = list::newAllAccountsCommand();
  subs.push_back(withOperatorCommands ? std::move(allaccountscommand) : nullptr);
  subs.push_back(list::newUsersCommand());
  subs.push_back(list::newAccountsCommand());
  subs.push_back(list::newTenantsCommand());
  return cli::GroupCommand("list", "List details for specified resource", std::move(subs));
}

}  // namespace kesu::cmd
