#include "cli/answer.hpp"
#include "cmd/commands.hpp"
#include "cmd/shared/device_lookup.hpp"
#include "cmd/shared/device_selection.hpp"
#include "cmd/shared/fleet_values.hpp"
#include "cmd/shared/record_output.hpp"

namespace kesu::cmd::show {

namespace {

using shared::DeviceCommand;

int showDevice(cli::Command& cmd, const cli::Args& args, const cli::RecordOutput& records) {
  std::ostream& out = cmd.Io().out;
  // The argument check has made sure there is a device.
  auto choice = shared::SelectDevice(DeviceCommand::ShowDevice, shared::InputsOf(cmd, args));
  if (!choice) return 0;
  return cli::ReportedStatus(cli::PrintStreamedAnswer(
      out, [&](auto sink) { return shared::LookupDevice(*choice, hub::kHubHeaderSet, std::move(sink)); },
      {{404, "Device not found"}, {cli::kOtherStatus, "", cli::Body::Json}}, nullptr, &records));
}

}  // namespace

CommandPtr newDeviceCommand() {
  auto cmd = std::make_unique<cli::Command>("device DEVICE_ID", "Show details about an Kesu device");
  cmd->disableFlagsInUseLine = true;
  cmd->flags.Text("name", 'n', "", "Device Name").Completes(shared::DeviceNames());
  cmd->completeArgs = cli::CompleteArgs({shared::DeviceIds()});
  cmd->argCheck = shared::RequireDevice(DeviceCommand::ShowDevice);
  cmd->needsLogin = true;
  shared::PrintsRecords(*cmd, shared::DeviceRecords(), shared::Answers::Record, showDevice);
  return cmd;
}

}  // namespace kesu::cmd::show
