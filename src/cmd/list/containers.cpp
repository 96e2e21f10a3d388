#include <ostream>

#include "cli/answer.hpp"
#include "cmd/commands.hpp"
#include "cmd/shared/device_lookup.hpp"
#include "cmd/shared/device_selection.hpp"
#include "cmd/shared/fleet_values.hpp"
#include "cmd/shared/record_output.hpp"
#include "hub/answer_text.hpp"
#include "hub/records.hpp"
#include "model/device_records.hpp"

namespace kesu::cmd::list {

namespace {

using shared::DeviceChoice;
using shared::DeviceCommand;

// The identifier of the device called `name`, or nothing after printing why.
std::optional<std::string> idByName(std::ostream& out, const std::string& name) {
  auto answer = shared::LookupDevice(DeviceChoice{DeviceChoice::By::Name, name});
  if (!answer) {
    out << answer.error().Message() << '\n';
    return std::nullopt;
  }
  if (answer->status == 404) {
    out << "Device not found\n";
    return std::nullopt;
  }
  if (answer->bodyError) {
    out << hub::TrimErrorString(*answer->bodyError) << '\n';
    return std::nullopt;
  }
  // An answer without an identifier names no device: listing "/api/devices//containers" would be wrong.
  auto details = hub::DecodeJson<model::DeviceDetails>(answer->body);
  if (!details || details->Id.empty()) {
    out << "Error parsing device id from name: " << name << '\n';
    return std::nullopt;
  }
  return details->Id;
}

int listContainers(cli::Command& cmd, const cli::Args& args, const cli::RecordOutput& records) {
  std::ostream& out = cmd.Io().out;
  // The argument check has made sure there is a device.
  auto choice = shared::SelectDevice(DeviceCommand::ListContainers, shared::InputsOf(cmd, args));
  if (!choice) return 0;
  std::optional<std::string> id = choice->value;
  if (choice->by == DeviceChoice::By::Name) id = idByName(out, choice->value);
  if (!id) return cli::kReportedFailure;

  // The heading is printed only with a list that can be shown.
  return cli::ReportedStatus(cli::PrintAnswer(
      out, hub::Request({.method = "GET", .path = shared::DeviceByIdPath(*id) + "/containers"}),
      {{404, "Device not found"}, {cli::kOtherStatus, "Containers defined for device: " + *id, cli::Body::Json}},
      nullptr, &records));
}

}  // namespace

CommandPtr newContainersCommand() {
  auto cmd = std::make_unique<cli::Command>("containers [DEVICE_ID]", "Show device containers");
  cmd->longHelp = "Show the list of containers associated with the device. User";
  cmd->flags.Text("name", 'n', "", "Device Name").Completes(shared::DeviceNames());
  cmd->completeArgs = cli::CompleteArgs({shared::DeviceIds()});
  cmd->argCheck = shared::RequireDevice(DeviceCommand::ListContainers);
  cmd->needsLogin = true;
  shared::PrintsRecords(*cmd, shared::HubLayout(), shared::Answers::Listing, listContainers);
  return cmd;
}

}  // namespace kesu::cmd::list
