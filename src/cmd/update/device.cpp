#include <algorithm>
#include <ostream>

#include "cache/fleet_cache.hpp"
#include "cli/answer.hpp"
#include "cmd/commands.hpp"
#include "cmd/shared/device_lookup.hpp"
#include "cmd/shared/device_selection.hpp"
#include "cmd/shared/fleet_values.hpp"
#include "hub/records.hpp"
#include "model/device_records.hpp"
#include "util/ascii.hpp"

namespace kesu::cmd::update {

namespace {

using model::DeviceUpdate;
using shared::DeviceCommand;

// "true" or "false" in any letter case; any other text leaves the field unset.
std::optional<bool> triState(const std::string& value) {
  const std::string text = util::AsciiLower(value);
  if (text == "true") return true;
  if (text == "false") return false;
  return std::nullopt;
}

// The pointer to member selects the field, so one helper serves every text row of the table.
void setText(DeviceUpdate& update, std::string DeviceUpdate::*field, const std::string& value) {
  update.*field = value;
}
void setSwitch(DeviceUpdate& update, std::optional<bool> DeviceUpdate::*field, const std::string& value) {
  update.*field = triState(value);
}

// Each flag and the field it changes; a flag with an empty text changes nothing.
struct FieldFlag {
  const char* name;
  char shorthand;
  const char* help;
  // A plain function pointer is enough because the lambdas in the table capture nothing.
  void (*apply)(DeviceUpdate&, const std::string&);
};

// A new row is registered and applied without further code, but a true/false flag must also be
// added to the list in newDeviceCommand to get its completions.
const FieldFlag kFieldFlags[] = {
    {"sn", 's', "Serial number of the device",
     [](DeviceUpdate& u, const std::string& v) { setText(u, &DeviceUpdate::SerialNumber, v); }},
    {"enabled", 'e', "Enabled status of the device('true'/'false')",
     [](DeviceUpdate& u, const std::string& v) { setSwitch(u, &DeviceUpdate::Enabled, v); }},
    {"cpu", 'c', "CPU variant of the device",
     [](DeviceUpdate& u, const std::string& v) { setText(u, &DeviceUpdate::CPU, v); }},
    {"target", 't', "Target Architecture of the device",
     [](DeviceUpdate& u, const std::string& v) { setText(u, &DeviceUpdate::Target, v); }},
    {"targetAbi", 'a', "Target ABI of the device",
     [](DeviceUpdate& u, const std::string& v) { setText(u, &DeviceUpdate::TargetABI, v); }},
    {"name", 'n', "Name of the device",
     [](DeviceUpdate& u, const std::string& v) { setText(u, &DeviceUpdate::DeviceName, v); }},
    {"aot", 'o', "AOT enabled status of the device('true'/'false')",
     [](DeviceUpdate& u, const std::string& v) { setSwitch(u, &DeviceUpdate::AotEnabled, v); }},
    {"xip", 'x', "XIP enabled status of the device('true'/'false')",
     [](DeviceUpdate& u, const std::string& v) { setSwitch(u, &DeviceUpdate::Xip, v); }},
    {"desc", 'd', "Description of the device",
     [](DeviceUpdate& u, const std::string& v) { setText(u, &DeviceUpdate::Description, v); }},
};

int updateDevice(cli::Command& cmd, const cli::Args& args) {
  std::ostream& out = cmd.Io().out;
  DeviceUpdate update;
  bool anyGiven = false;
  for (const auto& flag : kFieldFlags) {
    const std::string& value = cmd.flags.GetText(flag.name);
    if (value.empty()) continue;
    anyGiven = true;
    flag.apply(update, value);
  }
  if (!anyGiven) {
    out << "No arguments provided. Please provide at least one argument to update the device.\n";
    return cli::kReportedFailure;
  }
  const std::string body = hub::EncodeJson(update);

  auto choice = shared::SelectDevice(DeviceCommand::UpdateDevice, shared::InputsOf(cmd, args));
  if (!choice) {
    out << shared::MissingDeviceMessage(DeviceCommand::UpdateDevice) << '\n';
    return 1;
  }
  auto answer = hub::Request(
      {.method = "PATCH", .path = shared::DeviceByIdPath(choice->value), .headers = hub::kHubHeaderSet, .body = body});
  cache::DropCurrent(cache::Set::Devices);
  return cli::ReportedStatus(
      cli::PrintAnswer(out, answer, {{404, "Device not found"}, {cli::kOtherStatus, "", cli::Body::Json}}));
}

}  // namespace

CommandPtr newDeviceCommand() {
  auto cmd = std::make_unique<cli::Command>("device DEVICE_ID", "Performs a patch operation on a device's metadata");
  for (const auto& flag : kFieldFlags) cmd->flags.Text(flag.name, flag.shorthand, "", flag.help);
  for (const char* name : {"enabled", "aot", "xip"})
    cmd->flags.Find(name)->Completes(cli::CompleteValues({"true", "false"}));
  cmd->completeArgs = cli::CompleteArgs({shared::DeviceIds()});
  cmd->needsLogin = true;
  cmd->run = updateDevice;
  return cmd;
}

}  // namespace kesu::cmd::update
