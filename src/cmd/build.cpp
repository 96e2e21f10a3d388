#include "cmd/commands.hpp"
#include "cmd/unavailable.hpp"

namespace kesu::cmd {

CommandPtr newBuildCommand() {
  return unavailableCommand("build [-f FILENAME]", "Builds a Kesu container image based on the specified image definition file. ", true);
}

}  // namespace kesu::cmd
