/*
 * Empties a device by deploying a container set without pairs through the shared deployment step.
 * The factory registers the two flags that name the device and asks for a login; the run step
 * hands both on and returns the deployment's status as its own.
 */
#include <ostream>

#include "cmd/commands.hpp"
#include "cmd/shared/container_set.hpp"
#include "cmd/shared/fleet_values.hpp"

namespace kesu::cmd {

namespace {

// Positional arguments are ignored: the set sent is always the empty one.
int clear(cli::Command& cmd, const cli::Args&) {
  std::ostream& out = cmd.Io().out;
  out << "Removing all containers from device...\n";
  // Either flag may be empty here; choosing the device from them is left to DeployContainerSet.
  const int status = shared::DeployContainerSet(
      out, shared::Deployment{cmd.flags.GetText("name"), cmd.flags.GetText("device"), false, {}});
  if (status == 0) out << "Successfully cleared device.\n";
  return status;
}

}  // namespace

CommandPtr newClearCommand() {
  auto cmd = std::make_unique<cli::Command>("clear", "Clears the container set of a device");
  cmd->flags.Text("name", 'n', "", "device name to look up").Completes(shared::DeviceNames());
  cmd->flags.Text("device", 'd', "", "device Id to deploy the container set to").Completes(shared::DeviceIds());
  cmd->needsLogin = true;
  cmd->run = clear;
  return cmd;
}

}  // namespace kesu::cmd
