/*
 * Removes a device from the hub altogether or, with --from_group, from one group only. checkArgs
 * runs first and settles the login, the device and the group identifier, so that removeDevice can
 * read them without testing again. removeDevice then asks for confirmation, sends a single DELETE
 * and drops the cached devices.
 */
#include <iostream>
#include <string>

#include "auth/auth.hpp"
#include "cache/fleet_cache.hpp"
#include "cmd/answer.hpp"
#include "cmd/commands.hpp"
#include "cmd/device/device_lookup.hpp"
#include "cmd/device/device_selection.hpp"
#include "cmd/shared/fleet_values.hpp"
#include "hub/escape.hpp"

namespace kesu::cmd::remove {

namespace {

using device::DeviceCommand;

std::optional<cli::Refusal> checkArgs(cli::Command& cmd, const cli::Args& args) {
  if (auto refusal = auth::LoginCheck()) return refusal;
  if (!device::SelectDevice(DeviceCommand::RemoveDevice, device::InputsOf(cmd, args))) {
    return cli::Refusal{std::string(device::MissingDeviceMessage(DeviceCommand::RemoveDevice))};
  }
  // The group is read from the second position, so with the flag a lone argument is refused even
  // if it was meant as the group. The size test has to come first, because args[1] does not exist
  // for a shorter list.
  if (cmd.flags.GetBool("from_group") && (args.size() < 2 || args[1].empty())) {
    return cli::Refusal{"Group ID is required. Please add Group ID to the command."};
  }
  return std::nullopt;
}

// Only an answer whose first character is "y" or "Y" goes on; an empty line
// or the end of the input does not.
bool confirmed() {
  std::string line;
  if (!std::getline(std::cin, line)) return false;
  // Thus "yes" and "Yup" both confirm, while " y" with a leading space aborts.
  return !line.empty() && (line[0] == 'y' || line[0] == 'Y');
}

int removeDevice(cli::Command& cmd, const cli::Args& args) {
  // The pre-run step has made sure both identifiers are there.
  const std::string deviceId = device::SelectDevice(DeviceCommand::RemoveDevice, device::InputsOf(cmd, args))->value;
  const bool fromGroup = cmd.flags.GetBool("from_group");
  std::string path;
  if (fromGroup) {
    const std::string& groupId = args[1];
    std::cout << "You are about to remove a device from group " << groupId
              << "\nAre you sure you want to proceed?(y/n)" << std::endl;
    // The group is a path segment and the device a query value, hence two different escapes.
    path = "/api/groups/" + hub::PathEscape(groupId) + "/devices?device_id=" + hub::QueryEscape(deviceId);
  } else {
    std::cout << "You are about to permanently remove a device from the Kesu Hub.\nDevice ID: " << deviceId
              << "\nAre you sure you want to proceed?(y/n)" << std::endl;
    path = device::DeviceByIdPath(deviceId);
  }
  // Nothing has been sent up to here, so declining leaves the hub unchanged; it still ends the
  // command as a failure.
  if (!confirmed()) {
    std::cout << "Command aborted\n";
    return cli::kReportedFailure;
  }
  // Every refusal reads the same, whatever its cause.
  const bool removed =
      PrintAnswer(hub::Request("DELETE", path), {{200, "", Body::Json}, {kOtherStatus, "Device Id not found"}});
  // Done for a failed request too: an error or a lost answer does not prove that the cached
  // devices are still right.
  cache::DropCurrent(cache::Set::Devices);
  return cli::ReportedStatus(removed);
}

}  // namespace

CommandPtr newDeviceCommand() {
  auto cmd = std::make_unique<cli::Command>("device [DEVICE_ID] action [GROUP_ID](only used with from_group Flag)   ",
                                            "Delete an Kesu device");
  cmd->disableFlagsInUseLine = true;
  cmd->flags.Bool("from_group", 'g', false, "Delete device from group");
  cmd->completeArgs = cli::CompleteArgs({shared::DeviceIds(), shared::GroupIds()});
  cmd->preRun = checkArgs;
  cmd->run = removeDevice;
  return cmd;
}

}  // namespace kesu::cmd::remove
