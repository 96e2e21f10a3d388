#include <iostream>

#include "auth/auth.hpp"
#include "cmd/answer.hpp"
#include "cmd/commands.hpp"
#include "cmd/device/device_lookup.hpp"
#include "cmd/device/device_selection.hpp"
#include "cmd/shared/fleet_values.hpp"
#include "hub/records.hpp"
#include "hub/text.hpp"
#include "model/device_records.hpp"

namespace kesu::cmd::list {

namespace {

using device::DeviceChoice;
using device::DeviceCommand;

// The identifier of the device called `name`, or nothing after printing why.
std::optional<std::string> idByName(const std::string& name) {
  auto answer = device::LookupDevice(DeviceChoice{DeviceChoice::By::Name, name});
  if (!answer) {
    std::cout << answer.error().Message() << '\n';
    return std::nullopt;
  }
  if (answer->status == 404) {
    std::cout << "Device not found\n";
    return std::nullopt;
  }
  if (answer->bodyError) {
    std::cout << hub::TrimErrorString(*answer->bodyError) << '\n';
    return std::nullopt;
  }
  // An answer without an identifier names no device: listing "/api/devices//containers" would be wrong.
  auto details = hub::DecodeJson<model::DeviceDetails>(answer->body);
  if (!details || details->Id.empty()) {
    std::cout << "Error parsing device id from name: " << name << '\n';
    return std::nullopt;
  }
  return details->Id;
}

int listContainers(cli::Command& cmd, const cli::Args& args) {
  // The argument check has made sure there is a device.
  auto choice = device::SelectDevice(DeviceCommand::ListContainers, device::InputsOf(cmd, args));
  if (!choice) return 0;
  std::optional<std::string> id = choice->value;
  if (choice->by == DeviceChoice::By::Name) id = idByName(choice->value);
  if (!id) return cli::kReportedFailure;

  // The heading is printed only with a list that can be shown.
  return cli::ReportedStatus(PrintAnswer(hub::Request(hub::HttpVerb::Get, device::DeviceByIdPath(*id) + "/containers"),
              {{404, "Device not found"}, {kOtherStatus, "Containers defined for device: " + *id, Body::Json}}));
}

}  // namespace

CommandPtr newContainersCommand() {
  auto cmd = std::make_unique<cli::Command>("containers [DEVICE_ID]", "Show device containers");
  cmd->longHelp = "Show the list of containers associated with the device. User";
  cmd->flags.Text("name", 'n', "", "Device Name").Completes(shared::DeviceNames());
  cmd->completeArgs = cli::CompleteArgs({shared::DeviceIds()});
  cmd->argCheck = device::RequireDevice(DeviceCommand::ListContainers);
  cmd->preRun = [](cli::Command&, const cli::Args&) { return auth::LoginCheck(); };
  cmd->run = listContainers;
  return cmd;
}

}  // namespace kesu::cmd::list
