// The device selection table. Each row lists, in order, where a command looks
// for its device and what it says when none of them yields one; commands
// never repeat these rules themselves. The row of `update device` has no
// name source on purpose: its --name is the device's new name.
#include "cmd/shared/device_selection.hpp"

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "config/config.hpp"

namespace kesu::cmd::shared {

namespace {

enum class Source {
  NameFlag,    // --name, to be looked up
  DeviceFlag,  // --device
  FirstArg,    // the first argument, further ones ignored
  SoleArg,     // the argument when there is exactly one
  Default,     // the profile's deviceid
};

constexpr std::string_view kDeviceIdArgument =
    "DEVICE_ID is required.\n1. Provide DEVICE_ID command arguement.\n2. Use the --name and --tenant flags to lookup "
    "device by name.\n3. Set device id in configuration";

struct Rule {
  DeviceCommand command;
  std::vector<Source> sources;
  std::string_view missing;
};

const std::vector<Rule>& rules() {
  using enum Source;
  static const std::vector<Rule> table = {
      {DeviceCommand::ShowDevice, {NameFlag, FirstArg, Default}, kDeviceIdArgument},
      {DeviceCommand::ListContainers, {NameFlag, FirstArg, Default}, kDeviceIdArgument},
      {DeviceCommand::Deploy, {NameFlag, DeviceFlag, Default}, "Device ID is required"},
      {DeviceCommand::ShowTwin, {SoleArg, Default}, "Device id must be provided or set in config"},
      {DeviceCommand::UpdateDevice,
       {FirstArg, Default},
       "DEVICE_ID is required.\n1. Provide DEVICE_ID command arguement.\n2. Set device id in configuration"},
      {DeviceCommand::RemoveDevice, {FirstArg}, "Device ID is required"},
      {DeviceCommand::ShowLogs,
       {FirstArg, Default},
       "Please provide a DEVICE_ID or set the default device id in your config"},
  };
  return table;
}

const Rule& ruleOf(DeviceCommand command) {
  const auto& table = rules();
  return *std::find_if(table.begin(), table.end(), [&](const Rule& rule) { return rule.command == command; });
}

std::optional<DeviceChoice> fromSource(Source source, const DeviceInputs& inputs) {
  using By = DeviceChoice::By;
  std::string value;
  By by = By::Id;
  switch (source) {
    case Source::NameFlag:
      value = inputs.name, by = By::Name;
      break;
    case Source::DeviceFlag:
      value = inputs.device;
      break;
    case Source::FirstArg:
      value = inputs.args.empty() ? "" : inputs.args.front();
      break;
    case Source::SoleArg:
      value = inputs.args.size() == 1 ? inputs.args.front() : "";
      break;
    case Source::Default:
      value = config::Profile("deviceid");
      break;
  }
  if (value.empty()) return std::nullopt;
  return DeviceChoice{by, std::move(value)};
}

std::string textFlag(const cli::Command& cmd, std::string_view name) {
  const cli::Flag* flag = cmd.flags.Find(name);
  return flag != nullptr && flag->kind == cli::FlagKind::Text ? flag->text : std::string();
}

}  // namespace

DeviceInputs InputsOf(const cli::Command& cmd, const cli::Args& args) {
  return DeviceInputs{textFlag(cmd, "name"), textFlag(cmd, "device"), args};
}

std::optional<DeviceChoice> SelectDevice(DeviceCommand command, const DeviceInputs& inputs) {
  for (Source source : ruleOf(command).sources) {
    if (auto choice = fromSource(source, inputs)) return choice;
  }
  return std::nullopt;
}

std::string_view MissingDeviceMessage(DeviceCommand command) { return ruleOf(command).missing; }

cli::ArgCheck RequireDevice(DeviceCommand command) {
  return [command](const cli::Command& cmd, const cli::Args& args) -> std::optional<std::string> {
    if (SelectDevice(command, InputsOf(cmd, args))) return std::nullopt;
    return std::string(MissingDeviceMessage(command));
  };
}

}  // namespace kesu::cmd::shared
