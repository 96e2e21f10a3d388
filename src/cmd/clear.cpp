#include "cmd/commands.hpp"
#include "cmd/unavailable.hpp"

namespace kesu::cmd {

CommandPtr newClearCommand() {
  return unavailableCommand("clear", "Clears the container set of a device");
}

}  // namespace kesu::cmd
