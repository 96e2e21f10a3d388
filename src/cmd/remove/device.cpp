#include <ostream>
#include <string>

#include "cache/fleet_cache.hpp"
#include "cli/answer.hpp"
#include "cmd/commands.hpp"
#include "cmd/shared/device_lookup.hpp"
#include "cmd/shared/device_selection.hpp"
#include "cmd/shared/fleet_values.hpp"
#include "hub/escape.hpp"

namespace kesu::cmd::remove {

namespace {

using shared::DeviceCommand;

std::optional<cli::Refusal> checkArgs(cli::Command& cmd, const cli::Args& args) {
  if (!shared::SelectDevice(DeviceCommand::RemoveDevice, shared::InputsOf(cmd, args))) {
    return cli::Refusal{std::string(shared::MissingDeviceMessage(DeviceCommand::RemoveDevice))};
  }
  if (cmd.flags.GetBool("from_group") && (args.size() < 2 || args[1].empty())) {
    return cli::Refusal{"Group ID is required. Please add Group ID to the command."};
  }
  return std::nullopt;
}

// Only an answer whose first character is "y" or "Y" goes on; an empty line
// or the end of the input does not.
bool confirmed(cli::LineReader& input) {
  const std::optional<std::string> line = input.ReadLine();
  return line && !line->empty() && ((*line)[0] == 'y' || (*line)[0] == 'Y');
}

int removeDevice(cli::Command& cmd, const cli::Args& args) {
  std::ostream& out = cmd.Io().out;
  // The pre-run step has made sure both identifiers are there.
  const std::string deviceId = shared::SelectDevice(DeviceCommand::RemoveDevice, shared::InputsOf(cmd, args))->value;
  const bool fromGroup = cmd.flags.GetBool("from_group");
  // --yes: a script has decided already; nothing is asked or read.
  const bool ask = !cmd.flags.GetBool("yes");
  std::string path;
  if (fromGroup) {
    const std::string& groupId = args[1];
    if (ask) {
      out << "You are about to remove a device from group " << groupId << "\nAre you sure you want to proceed?(y/n)"
          << std::endl;
    }
    path = "/api/groups/" + hub::PathEscape(groupId) + "/devices?device_id=" + hub::QueryEscape(deviceId);
  } else {
    if (ask) {
      out << "You are about to permanently remove a device from the Kesu Hub.\nDevice ID: " << deviceId
          << "\nAre you sure you want to proceed?(y/n)" << std::endl;
    }
    path = shared::DeviceByIdPath(deviceId);
  }
  if (ask && !confirmed(cmd.Io().in)) {
    out << "Command aborted\n";
    return cli::kReportedFailure;
  }
  // Every refusal reads the same, whatever its cause.
  const bool removed = cli::PrintAnswer(out, hub::Request({.method = "DELETE", .path = path}),
                                        {{200, "", cli::Body::Json}, {cli::kOtherStatus, "Device Id not found"}});
  cache::DropCurrent(cache::Set::Devices);
  return cli::ReportedStatus(removed);
}

}  // namespace

CommandPtr newDeviceCommand() {
  auto cmd = std::make_unique<cli::Command>("device [DEVICE_ID] action [GROUP_ID](only used with from_group Flag)   ",
                                            "Delete an Kesu device");
  cmd->disableFlagsInUseLine = true;
  cmd->flags.Bool("from_group", 'g', false, "Delete device from group");
  cmd->flags.Bool("yes", 'y', false, "Remove without asking for confirmation");
  cmd->needsLogin = true;
  cmd->completeArgs = cli::CompleteArgs({shared::DeviceIds(), shared::GroupIds()});
  cmd->preRun = checkArgs;
  cmd->run = removeDevice;
  return cmd;
}

}  // namespace kesu::cmd::remove
