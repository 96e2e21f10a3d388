#include "cmd/commands.hpp"
#include "cmd/unavailable.hpp"

namespace kesu::cmd {

CommandPtr newLoginCommand() {
  return unavailableCommand("login", "Login to the Kesu Orchestration Hub.");
}

}  // namespace kesu::cmd
