#include "cmd/commands.hpp"
#include "cmd/unavailable.hpp"

namespace kesu::cmd::remove {

CommandPtr newGroupCommand() {
  return unavailableCommand("group [GROUP_ID]", "Remove a group from a tenant");
}

}  // namespace kesu::cmd::remove
