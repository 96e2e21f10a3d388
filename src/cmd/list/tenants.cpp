#include "cmd/commands.hpp"
#include "cmd/unavailable.hpp"

namespace kesu::cmd::list {

CommandPtr newTenantsCommand() {
  return unavailableCommand("tenants [USER_ID]", "List tenants for a user");
}

}  // namespace kesu::cmd::list
