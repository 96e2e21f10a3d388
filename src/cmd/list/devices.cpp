#include "cmd/commands.hpp"
#include "cmd/unavailable.hpp"

namespace kesu::cmd::list {

CommandPtr newDevicesCommand() {
  return unavailableCommand("devices [GROUP_ID]", "List devices in a given group or tenant");
}

}  // namespace kesu::cmd::list
