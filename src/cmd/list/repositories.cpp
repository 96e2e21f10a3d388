#include "cmd/commands.hpp"
#include "cmd/unavailable.hpp"

namespace kesu::cmd::list {

CommandPtr newRepositoriesCommand() {
  return unavailableCommand("repositories", "List repositories in a tenant");
}

}  // namespace kesu::cmd::list
