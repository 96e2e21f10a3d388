#include "cmd/commands.hpp"
#include "cmd/unavailable.hpp"

namespace kesu::cmd::list {

CommandPtr newContainersCommand() {
  return unavailableCommand("containers [DEVICE_ID]", "Show device containers");
}

}  // namespace kesu::cmd::list
