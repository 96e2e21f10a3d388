#include "cmd/commands.hpp"
#include "cmd/unavailable.hpp"

namespace kesu::cmd::show {

CommandPtr newTwinCommand() {
  return unavailableCommand("twin [DEVICE_ID]", "Retrieves the twin information of a device by it's device UUID");
}

}  // namespace kesu::cmd::show
