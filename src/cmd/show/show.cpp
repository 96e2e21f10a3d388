#include "cli/group.hpp"
#include "cmd/commands.hpp"

namespace kesu::cmd {

CommandPtr newShowCommand(bool withOperatorCommands) {
  std::vector<CommandPtr> subs;
  subs.push_back(show::newDeviceCommand());
  subs.push_back(show::newGroupCommand());
  subs.push_back(show::newLogsCommand());
  // Operator command: its flags are registered in every case, but it is
  // attached only for the operator's access level.
  auto signupcommand = show::newSignupCommand();
  subs.push_back(withOperatorCommands ? std::move(signupcommand) : nullptr);
  subs.push_back(show::newConfigCommand());
  subs.push_back(show::newUserCommand());
  subs.push_back(show::newTwinCommand());
  subs.push_back(show::newManifestCommand());
  subs.push_back(show::newImageConfigCommand());
  return cli::GroupCommand("show", "Show resource details", std::move(subs));
}

}  // namespace kesu::cmd
