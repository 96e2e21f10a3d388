#include "cmd/commands.hpp"
#include "cmd/unavailable.hpp"

namespace kesu::cmd::add {

CommandPtr newTenantCommand() {
  return unavailableCommand("tenant", "Add a tenant to an account");
}

}  // namespace kesu::cmd::add
