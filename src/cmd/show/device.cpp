#include "cmd/commands.hpp"
#include "cmd/unavailable.hpp"

namespace kesu::cmd::show {

CommandPtr newDeviceCommand() {
  return unavailableCommand("device DEVICE_ID", "Show details about an Kesu device", true);
}

}  // namespace kesu::cmd::show
