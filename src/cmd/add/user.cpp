#include "cmd/commands.hpp"
#include "cmd/unavailable.hpp"

namespace kesu::cmd::add {

CommandPtr newUserCommand() {
  return unavailableCommand("user", "Add a user to an account or tenant");
}

}  // namespace kesu::cmd::add
