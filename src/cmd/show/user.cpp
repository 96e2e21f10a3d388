#include "cmd/commands.hpp"
#include "cmd/unavailable.hpp"

namespace kesu::cmd::show {

CommandPtr newUserCommand() {
  return unavailableCommand("user", "show the details of a user");
}

}  // namespace kesu::cmd::show
