#include "cmd/commands.hpp"
#include "cmd/unavailable.hpp"

namespace kesu::cmd::add {

CommandPtr newDeviceCommand() {
  return unavailableCommand("device", "Add a device to a tenant or group within a tenant");
}

}  // namespace kesu::cmd::add
