#include "cmd/commands.hpp"
#include "cmd/unavailable.hpp"

namespace kesu::cmd {

CommandPtr newRunCommand() {
  return unavailableCommand("run [-d DEVICE_ID | -n DEVICE_NAME]  [ NAME IMAGE_REF[:TAG] ]", "Deploys the provided container images to the specified device", true);
}

}  // namespace kesu::cmd
