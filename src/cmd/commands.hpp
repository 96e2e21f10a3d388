// Factories of every command of the tree. Each is defined in the file named
// after its command (src/cmd/push.cpp, src/cmd/add/device.cpp, ...; `remove
// group` and `remove tenant` share src/cmd/remove/by_id.cpp) and returns the
// command with its flags registered.
#pragma once

#include <memory>

#include "cli/command.hpp"

namespace kesu::cmd {

using CommandPtr = std::unique_ptr<cli::Command>;

// The root with every top-level command attached in start-up order, each
// built when first reached; reads the configuration store to decide whether
// the operator commands are attached.
CommandPtr NewRootCommand();
// The same with the operator commands attached or not, whatever the store says.
CommandPtr NewRootCommand(bool withOperatorCommands);

// Top-level commands.
CommandPtr newBuildCommand();
CommandPtr newClearCommand();
CommandPtr newCompletionCommand();
CommandPtr newLoginCommand();
CommandPtr newLogoutCommand();
CommandPtr newPushCommand();
CommandPtr newRunCommand();
CommandPtr newSignupCommand();
CommandPtr newStatusCommand();
CommandPtr newVersionCommand();
CommandPtr newManCommand();  // hidden: writes the manual pages

// Group commands; each attaches its own sub-commands.
CommandPtr newAddCommand(bool withOperatorCommands);
CommandPtr newListCommand(bool withOperatorCommands);
CommandPtr newRemoveCommand();
CommandPtr newRolloutCommand();
CommandPtr newSetCommand();
CommandPtr newShowCommand(bool withOperatorCommands);
CommandPtr newUpdateCommand();

namespace add {
CommandPtr newDeviceCommand();
CommandPtr newAotCommand();
CommandPtr newTenantCommand();
CommandPtr newAccountCommand();
CommandPtr newUserCommand();
}  // namespace add

namespace list {
CommandPtr newDevicesCommand();
CommandPtr newGroupsCommand();
CommandPtr newRepositoriesCommand();
CommandPtr newImagesCommand();
CommandPtr newContainersCommand();
CommandPtr newAllAccountsCommand();
CommandPtr newUsersCommand();
CommandPtr newAccountsCommand();
CommandPtr newTenantsCommand();
}  // namespace list

namespace remove {
CommandPtr newTenantCommand();
CommandPtr newDeviceCommand();
CommandPtr newGroupCommand();
CommandPtr newUserCommand();
}  // namespace remove

namespace rollout {
CommandPtr newListCommand();
CommandPtr newShowCommand();
}  // namespace rollout

namespace set {
CommandPtr newDeviceCommand();
}  // namespace set

namespace show {
CommandPtr newDeviceCommand();
CommandPtr newGroupCommand();
CommandPtr newLogsCommand();
CommandPtr newSignupCommand();
CommandPtr newStatusCommand();
CommandPtr newConfigCommand();
CommandPtr newUserCommand();
CommandPtr newTwinCommand();
CommandPtr newManifestCommand();
CommandPtr newImageConfigCommand();
}  // namespace show

namespace update {
CommandPtr newDeviceCommand();
}  // namespace update

}  // namespace kesu::cmd
