#include "cli/answer.hpp"
#include "cmd/commands.hpp"
#include "cmd/shared/device_lookup.hpp"
#include "cmd/shared/device_selection.hpp"

namespace kesu::cmd::show {

namespace {

using shared::DeviceCommand;

int showDevice(cli::Command& cmd, const cli::Args& args) {
  std::ostream& out = cmd.Io().out;
  // The argument check has made sure there is a device.
  auto choice = shared::SelectDevice(DeviceCommand::ShowDevice, shared::InputsOf(cmd, args));
  if (!choice) return 0;
  cli::PrintAnswer(out, shared::LookupDevice(*choice),
                   {{404, "Device not found"}, {cli::kOtherStatus, "", cli::Body::Json}});
  return 0;
}

}  // namespace

CommandPtr newDeviceCommand() {
  auto cmd = std::make_unique<cli::Command>("device DEVICE_ID", "Show details about an Kesu device");
  cmd->disableFlagsInUseLine = true;
  cmd->flags.Text("name", 'n', "", "Device Name");
  cmd->argCheck = shared::RequireDevice(DeviceCommand::ShowDevice);
  cmd->needsLogin = true;
  cmd->run = showDevice;
  return cmd;
}

}  // namespace kesu::cmd::show
