#include "cmd/commands.hpp"
#include "cmd/unavailable.hpp"

namespace kesu::cmd::show {

CommandPtr newGroupCommand() {
  return unavailableCommand("group [flags]", "show information about a group");
}

}  // namespace kesu::cmd::show
