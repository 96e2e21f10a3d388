#include "cmd/commands.hpp"
#include "cmd/unavailable.hpp"

namespace kesu::cmd::show {

CommandPtr newSignupCommand() {
  return unavailableCommand("signup", "look up user in signups table");
}

}  // namespace kesu::cmd::show
