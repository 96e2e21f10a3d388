#include "cmd/commands.hpp"
#include "cmd/unavailable.hpp"

namespace kesu::cmd::list {

CommandPtr newAccountsCommand() {
  return unavailableCommand("accounts [USER_ID]", "List accounts for user");
}

}  // namespace kesu::cmd::list
