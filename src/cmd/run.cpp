#include <ostream>

#include "cmd/commands.hpp"
#include "cmd/shared/container_set.hpp"
#include "cmd/shared/fleet_values.hpp"

namespace kesu::cmd {

namespace {

constexpr const char* kRunLongHelp =
    "\n\tThis command deploys the provided images to the device container set. It replaces all existing \n"
    "\tcontainers on the device with the specified image. If the image tag is not specified, 'latest' \n"
    "\twill be used. The NAME field is used to specify a name for the container.  If not specified, \n"
    "\tthe Image name is used as the container name. The device ID is the ID of the device to which the \n"
    "\tcontainer is to be deployed. you can supply any number of container images by using repeating pairs \n"
    "\tof: [ NAME IMAGE_REF[:TAG] ]\n"
    "\t\n"
    "\tExample:\n"
    "\tkesu run mycontainer1 myimage:latest mycontainer2 myimage2:latest(assumes deviceid is set in config)\n"
    "\tkesu run -d 12345678-1234-1234-1234-123456789012 mycontainer1 myimage:latest mycontainer2 myimage2:latest\n"
    "\tkesu run -n mydevice mycontainer1 myimage:latest mycontainer2 myimage2:latest\n"
    "\tkesu run -n mydevice -t 12345678-1234-1234-1234-123456789012 mycontainer1 myimage:latest mycontainer2 "
    "myimage2:latest ";

std::optional<cli::Refusal> checkImages(cli::Command& cmd, const cli::Args& args) {
  // The flag acts only here, by lifting this refusal. The empty list then goes out as an empty
  // container set, which is what clears the device.
  if (args.empty() && !cmd.flags.GetBool("clear")) return cli::Refusal{"No container images specified"};
  return std::nullopt;
}

int run(cli::Command& cmd, const cli::Args& args) {
  // The result is the exit status: 0 when the hub accepted the set, otherwise 1. Both device flags
  // are passed on as typed, and a name wins over an identifier there.
  return shared::DeployContainerSet(
      cmd.Io().out,
      shared::Deployment{cmd.flags.GetText("name"), cmd.flags.GetText("device"), cmd.flags.GetBool("verbose"), args});
}

}  // namespace

CommandPtr newRunCommand() {
  auto cmd = std::make_unique<cli::Command>("run [-d DEVICE_ID | -n DEVICE_NAME]  [ NAME IMAGE_REF[:TAG] ]",
                                            "Deploys the provided container images to the specified device");
  cmd->longHelp = kRunLongHelp;
  cmd->disableFlagsInUseLine = true;
  cmd->flags.Bool("verbose", 'v', false, "provide verbose output");
  cmd->flags.Text("name", 'n', "", "device name to look up").Completes(shared::DeviceNames());
  cmd->flags.Text("device", 'd', "", "device Id to deploy the container set to").Completes(shared::DeviceIds());
  cmd->flags.Bool("clear", 'c', false, "clear the container set of the device");
  cmd->argCheck = shared::CheckContainerPairs;
  cmd->completeArgs = shared::CompleteContainerPairs;
  cmd->needsLogin = true;
  cmd->preRun = checkImages;
  cmd->run = run;
  return cmd;
}

}  // namespace kesu::cmd
