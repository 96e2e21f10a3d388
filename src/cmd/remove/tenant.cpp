#include "cmd/commands.hpp"
#include "cmd/unavailable.hpp"

namespace kesu::cmd::remove {

CommandPtr newTenantCommand() {
  return unavailableCommand("tenant [TENANT_ID]", "Remove a tenant from an account");
}

}  // namespace kesu::cmd::remove
