#include "cmd/commands.hpp"
#include "cmd/unavailable.hpp"

namespace kesu::cmd {

CommandPtr newPushCommand() {
  return unavailableCommand("push [-v] [IMAGE_NAME|IMAGE_NAME[:TAG] [-d \"Image description\"] [-k keep zip]", "Pushes the specified container image to the Kesu Hub", true);
}

}  // namespace kesu::cmd
