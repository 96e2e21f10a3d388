#include "cmd/commands.hpp"
#include "cmd/unavailable.hpp"

namespace kesu::cmd::remove {

CommandPtr newDeviceCommand() {
  return unavailableCommand("device [DEVICE_ID] action [GROUP_ID](only used with from_group Flag)   ", "Delete an Kesu device", true);
}

}  // namespace kesu::cmd::remove
