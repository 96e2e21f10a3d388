#include "cmd/commands.hpp"
#include "cmd/unavailable.hpp"

namespace kesu::cmd::list {

CommandPtr newAllAccountsCommand() {
  return unavailableCommand("allaccounts", "List all accounts in hub");
}

}  // namespace kesu::cmd::list
