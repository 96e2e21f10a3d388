/*
 * Fetches the twin state of one device from the hub and prints it. After the login check, device
 * selection settles which device is meant from the command's inputs, and its id forms the request
 * path.
 */
#include <iostream>

#include "auth/auth.hpp"
#include "cmd/answer.hpp"
#include "cmd/commands.hpp"
#include "cmd/device/device_lookup.hpp"
#include "cmd/device/device_selection.hpp"
#include "cmd/shared/fleet_values.hpp"

namespace kesu::cmd::show {

namespace {

using device::DeviceCommand;

int showTwin(cli::Command& cmd, const cli::Args& args) {
  auto choice = device::SelectDevice(DeviceCommand::ShowTwin, device::InputsOf(cmd, args));
  // Without a device there is no path to build, so the command ends before any request.
  if (!choice) {
    std::cout << device::MissingDeviceMessage(DeviceCommand::ShowTwin) << '\n';
    return 1;
  }
  auto answer = hub::Request(hub::HttpVerb::Get, device::DeviceByIdPath(choice->value) + "/twin/state");
  // Only 404 has fixed text; other statuses, errors included, show the hub's own body.
  return cli::ReportedStatus(PrintAnswer(answer, {{404, "Device not found"}, {kOtherStatus, "", Body::Json}}));
}

}  // namespace

CommandPtr newTwinCommand() {
  auto cmd = std::make_unique<cli::Command>("twin [DEVICE_ID]",
                                            "Retrieves the twin information of a device by it's device UUID");
  cmd->completeArgs = cli::CompleteArgs({shared::DeviceIds()});
  cmd->preRun = [](cli::Command&, const cli::Args&) { return auth::LoginCheck(); };
  cmd->run = showTwin;
  return cmd;
}

}  // namespace kesu::cmd::show
