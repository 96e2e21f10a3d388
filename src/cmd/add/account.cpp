#include "cmd/commands.hpp"
#include "cmd/unavailable.hpp"

namespace kesu::cmd::add {

CommandPtr newAccountCommand() {
  return unavailableCommand("account", "Add account to the Kesu Hub");
}

}  // namespace kesu::cmd::add
