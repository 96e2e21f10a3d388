#include "cmd/commands.hpp"
#include "cmd/unavailable.hpp"

namespace kesu::cmd {

CommandPtr newSignupCommand() {
  return unavailableCommand("signup", "Signup with the Kesu Hub");
}

}  // namespace kesu::cmd
