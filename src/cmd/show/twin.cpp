/*
 * Fetches the stored twin state of one device from the hub and prints it as JSON. The device is
 * settled first from the command's inputs, and its identifier then forms the request path. Without
 * a device the command ends with status 1 and nothing is sent.
 */
#include <ostream>

#include "cli/answer.hpp"
#include "cmd/commands.hpp"
#include "cmd/shared/device_lookup.hpp"
#include "cmd/shared/device_selection.hpp"
#include "cmd/shared/fleet_values.hpp"
#include "cmd/shared/record_output.hpp"

namespace kesu::cmd::show {

namespace {

using shared::DeviceCommand;

int showTwin(cli::Command& cmd, const cli::Args& args, const cli::RecordOutput& records) {
  std::ostream& out = cmd.Io().out;
  auto choice = shared::SelectDevice(DeviceCommand::ShowTwin, shared::InputsOf(cmd, args));
  if (!choice) {
    out << shared::MissingDeviceMessage(DeviceCommand::ShowTwin) << '\n';
    return 1;
  }
  // Only 404 has a fixed line. The other statuses, 200 among them, share the rule that prints the
  // body as JSON, so an error body is shown too.
  auto answer = hub::Request({.method = "GET", .path = shared::DeviceByIdPath(choice->value) + "/twin/state"});
  return cli::ReportedStatus(cli::PrintAnswer(
      out, answer, {{404, "Device not found"}, {cli::kOtherStatus, "", cli::Body::Json}}, nullptr, &records));
}

}  // namespace

CommandPtr newTwinCommand() {
  auto cmd = std::make_unique<cli::Command>("twin [DEVICE_ID]",
                                            "Retrieves the twin information of a device by it's device UUID");
  cmd->completeArgs = cli::CompleteArgs({shared::DeviceIds()});
  cmd->needsLogin = true;
  shared::PrintsRecords(*cmd, shared::HubLayout(), shared::Answers::Record, showTwin);
  return cmd;
}

}  // namespace kesu::cmd::show
