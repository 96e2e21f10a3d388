#include <iostream>

#include "cache/fleet_cache.hpp"
#include "cmd/commands.hpp"
#include "config/config.hpp"

namespace kesu::cmd {

CommandPtr newLogoutCommand() {
  auto cmd = std::make_unique<cli::Command>("logout", "Log out of the Kesu Hub");
  cmd->disableFlagsInUseLine = true;
  // Tokens are only forgotten locally; endpoints, account, tenant and device stay.
  cmd->run = [](cli::Command&, const cli::Args&) {
    if (auto fleet = cache::FleetCache::ForCurrentProfile()) fleet->DropEnvironment();
    config::EnvLogout(config::CurrentEnv());
    config::Save();
    std::cout << "logout successful\n";
    return 0;
  };
  return cmd;
}

}  // namespace kesu::cmd
