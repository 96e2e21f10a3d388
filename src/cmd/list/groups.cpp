#include "cmd/commands.hpp"
#include "cmd/unavailable.hpp"

namespace kesu::cmd::list {

CommandPtr newGroupsCommand() {
  return unavailableCommand("groups", "List groups in a tenant");
}

}  // namespace kesu::cmd::list
