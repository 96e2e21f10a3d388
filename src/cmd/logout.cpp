#include <ostream>

#include "cache/fleet_cache.hpp"
#include "cmd/commands.hpp"
#include "cmd/shared/config_write.hpp"
#include "config/config.hpp"

namespace kesu::cmd {

CommandPtr newLogoutCommand() {
  auto cmd = std::make_unique<cli::Command>("logout", "Log out of the Kesu Hub");
  cmd->disableFlagsInUseLine = true;
  // Tokens are only forgotten locally; endpoints, account, tenant and device stay.
  cmd->run = [](cli::Command& self, const cli::Args&) {
    std::ostream& out = self.Io().out;
    if (auto fleet = cache::FleetCache::ForCurrentProfile()) fleet->DropEnvironment();
    // One write, reported once. Tokens that stay on disk are no logout; a
    // file that could not be read held none the program could use.
    if (!shared::ReportConfigWrite(self.Io().err, config::EnvLogout(config::CurrentEnv())) && config::FileReadable()) {
      return cli::kReportedFailure;
    }
    out << "logout successful\n";
    return 0;
  };
  return cmd;
}

}  // namespace kesu::cmd
