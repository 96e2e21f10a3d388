// Which device a command acts on. Every command that works on one device
// names itself here and gets its device by one shared rule table: the first
// source of its rule that yields a non-empty value wins.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/command.hpp"

namespace kesu::cmd::shared {

enum class DeviceCommand { ShowDevice, ListContainers, Deploy, ShowTwin, UpdateDevice, RemoveDevice, ShowLogs };

// What the user typed that may name a device. `name` and `device` are the
// --name and --device flags where the command's rule reads them.
struct DeviceInputs {
  std::string name;
  std::string device;
  cli::Args args;
};

// The --name and --device values of `cmd` (empty when it has no such flag) and its arguments.
DeviceInputs InputsOf(const cli::Command& cmd, const cli::Args& args);

// A device named by the user: by name (to be looked up) or by identifier.
struct DeviceChoice {
  enum class By { Name, Id };
  By by = By::Id;
  std::string value;
};

// The device of `command`, falling back to the profile's `deviceid`;
// nullopt when no source yields one.
std::optional<DeviceChoice> SelectDevice(DeviceCommand command, const DeviceInputs& inputs);

// The line that tells the user a device is missing for `command`.
std::string_view MissingDeviceMessage(DeviceCommand command);

// Argument check for the commands that refuse a missing device before the login check.
cli::ArgCheck RequireDevice(DeviceCommand command);

}  // namespace kesu::cmd::shared
