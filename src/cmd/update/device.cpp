/*
 * Changes the metadata of one device with a PATCH request. The table kFieldFlags drives both ends:
 * newDeviceCommand registers a text flag for each row, and updateDevice reads the same rows back
 * and lets each given one fill its field of a DeviceUpdate. The record is encoded before the
 * device is selected, and the cached device list is dropped after the request.
 */
#include <algorithm>
#include <iostream>

#include "auth/auth.hpp"
#include "cache/fleet_cache.hpp"
#include "cmd/answer.hpp"
#include "cmd/commands.hpp"
#include "cmd/device/device_lookup.hpp"
#include "cmd/device/device_selection.hpp"
#include "cmd/shared/fleet_values.hpp"
#include "hub/records.hpp"
#include "model/device_records.hpp"

namespace kesu::cmd::update {

namespace {

using device::DeviceCommand;
using model::DeviceUpdate;

// "true" or "false" in any letter case; any other text leaves the field unset.
std::optional<bool> triState(std::string text) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char can hold for non-ASCII bytes.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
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
  DeviceUpdate update;
  bool anyGiven = false;
  for (const auto& flag : kFieldFlags) {
    const std::string& value = cmd.flags.GetText(flag.name);
    // An empty text counts as not given, so passing "" for desc leaves the description as it is
    // and cannot clear it.
    if (value.empty()) continue;
    anyGiven = true;
    flag.apply(update, value);
  }
  // Checked before the device is selected, so a run with nothing to change ends without a
  // selection or a request.
  if (!anyGiven) {
    std::cout << "No arguments provided. Please provide at least one argument to update the device.\n";
    return cli::kReportedFailure;
  }
  const std::string body = hub::EncodeJson(update);

  auto choice = device::SelectDevice(DeviceCommand::UpdateDevice, device::InputsOf(cmd, args));
  if (!choice) {
    std::cout << device::MissingDeviceMessage(DeviceCommand::UpdateDevice) << '\n';
    return 1;
  }
  auto answer = hub::Request("PATCH", device::DeviceByIdPath(choice->value), hub::kHubHeaderSet, body);
  // Dropped whatever the answer was, as the cached devices may now hold old values, such as a
  // former name.
  cache::DropCurrent(cache::Set::Devices);
  return cli::ReportedStatus(PrintAnswer(answer, {{404, "Device not found"}, {kOtherStatus, "", Body::Json}}));
}

}  // namespace

CommandPtr newDeviceCommand() {
  auto cmd = std::make_unique<cli::Command>("device DEVICE_ID", "Performs a patch operation on a device's metadata");
  for (const auto& flag : kFieldFlags) cmd->flags.Text(flag.name, flag.shorthand, "", flag.help);
  // Must follow the loop above: Find's result is used unchecked, so the three flags have to be
  // registered already.
  for (const char* name : {"enabled", "aot", "xip"})
    cmd->flags.Find(name)->Completes(cli::CompleteValues({"true", "false"}));
  cmd->completeArgs = cli::CompleteArgs({shared::DeviceIds()});
  cmd->preRun = [](cli::Command&, const cli::Args&) { return auth::LoginCheck(); };
  cmd->run = updateDevice;
  return cmd;
}

}  // namespace kesu::cmd::update
