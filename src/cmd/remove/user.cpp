#include "cmd/commands.hpp"
#include "cmd/unavailable.hpp"

namespace kesu::cmd::remove {

CommandPtr newUserCommand() {
  return unavailableCommand("user", "remove a user from an account or tenant");
}

}  // namespace kesu::cmd::remove
