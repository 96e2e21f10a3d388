#include "cmd/commands.hpp"
#include "cmd/unavailable.hpp"

namespace kesu::cmd::list {

CommandPtr newUsersCommand() {
  return unavailableCommand("users [USER_ID]", "returns a list of users in a given account or tenant");
}

}  // namespace kesu::cmd::list
