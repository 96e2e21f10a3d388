#include "cmd/commands.hpp"
#include "cmd/unavailable.hpp"

namespace kesu::cmd::update {

CommandPtr newDeviceCommand() {
  return unavailableCommand("device DEVICE_ID", "Performs a patch operation on a device's metadata");
}

}  // namespace kesu::cmd::update
