/*
 * Shows one device, picked from --name, the argument or the configured default. The argument check
 * refuses a missing device, the pre-run step checks the login, and the run step then selects again
 * from the command and its arguments to do the lookup.
 */
#include "auth/auth.hpp"
#include "cmd/answer.hpp"
#include "cmd/commands.hpp"
#include "cmd/device/device_lookup.hpp"
#include "cmd/device/device_selection.hpp"
#include "cmd/shared/fleet_values.hpp"

namespace kesu::cmd::show {

namespace {

using device::DeviceCommand;

int showDevice(cli::Command& cmd, const cli::Args& args) {
  // The argument check has made sure there is a device.
  auto choice = device::SelectDevice(DeviceCommand::ShowDevice, device::InputsOf(cmd, args));
  if (!choice) return 0;
  // Status 200 has no row of its own: success and every failure but 404 take the kOtherStatus row,
  // which has no lead text and treats the body as JSON.
  return cli::ReportedStatus(PrintStreamedAnswer(
      [&](auto sink) { return device::LookupDevice(*choice, hub::kHubHeaderSet, std::move(sink)); },
      {{404, "Device not found"}, {kOtherStatus, "", Body::Json}}));
}

}  // namespace

CommandPtr newDeviceCommand() {
  auto cmd = std::make_unique<cli::Command>("device DEVICE_ID", "Show details about an Kesu device");
  cmd->disableFlagsInUseLine = true;
  cmd->flags.Text("name", 'n', "", "Device Name").Completes(shared::DeviceNames());
  cmd->completeArgs = cli::CompleteArgs({shared::DeviceIds()});
  cmd->argCheck = device::RequireDevice(DeviceCommand::ShowDevice);
  cmd->preRun = [](cli::Command&, const cli::Args&) { return auth::LoginCheck(); };
  cmd->run = showDevice;
  return cmd;
}

}  // namespace kesu::cmd::show
