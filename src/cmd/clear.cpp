#include <iostream>

#include "auth/auth.hpp"
#include "cmd/commands.hpp"
#include "cmd/device/container_set.hpp"
#include "cmd/shared/fleet_values.hpp"

namespace kesu::cmd {

namespace {

// Positional arguments are ignored: the set sent is always the empty one.
int clear(cli::Command& cmd, const cli::Args&) {
  std::cout << "Removing all containers from device...\n";
  const int status =
      device::DeployContainerSet(device::Deployment{cmd.flags.GetText("name"), cmd.flags.GetText("device"), false, {}});
  if (status == 0) std::cout << "Successfully cleared device.\n";
  return status;
}

}  // namespace

CommandPtr newClearCommand() {
  auto cmd = std::make_unique<cli::Command>("clear", "Clears the container set of a device");
  cmd->flags.Text("name", 'n', "", "device name to look up").Completes(shared::DeviceNames());
  cmd->flags.Text("device", 'd', "", "device Id to deploy the container set to").Completes(shared::DeviceIds());
  cmd->preRun = [](cli::Command&, const cli::Args&) { return auth::LoginCheck(); };
  cmd->run = clear;
  return cmd;
}

}  // namespace kesu::cmd
