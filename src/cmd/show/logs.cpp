#include "cmd/commands.hpp"
#include "cmd/unavailable.hpp"

namespace kesu::cmd::show {

CommandPtr newLogsCommand() {
  return unavailableCommand("logs [DEVICE_ID]", "diplay logs for a device");
}

}  // namespace kesu::cmd::show
