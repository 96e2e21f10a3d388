#include "cmd/commands.hpp"
#include "cmd/unavailable.hpp"

namespace kesu::cmd::set {

CommandPtr newDeviceCommand() {
  return unavailableCommand("device [flags]", "Set default device in config");
}

}  // namespace kesu::cmd::set
