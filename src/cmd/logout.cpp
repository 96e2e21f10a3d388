#include <ostream>

#include "cache/fleet_cache.hpp"
#include "cmd/commands.hpp"
#include "cmd/shared/config_write.hpp"
#include "config/config.hpp"
#include "config/tokens.hpp"

namespace kesu::cmd {

CommandPtr newLogoutCommand() {
  auto cmd = std::make_unique<cli::Command>("logout", "Log out of the Kesu Hub");
  cmd->disableFlagsInUseLine = true;
  // Tokens are only forgotten locally; endpoints, account, tenant and device stay.
  cmd->run = [](cli::Command& self, const cli::Args&) {
    std::ostream& out = self.Io().out;
    const std::string env = config::CurrentEnv();
    if (auto fleet = cache::FleetCache::ForCurrentProfile()) fleet->DropEnvironment();
    // One write, reported once. Tokens that stay on disk are no logout; a
    // file that could not be read held none the program could use.
    if (!shared::ReportConfigWrite(self.Io().err, config::EnvLogout(env)) && config::FileReadable()) {
      return cli::kReportedFailure;
    }
    // Tokens the keyring still holds are no logout either: say so, and fail.
    if (auto forgotten = config::ForgetKeyringTokens(env); !forgotten) {
      out << forgotten.error() << "\n";
      return 1;
    }
    out << "logout successful\n";
    return 0;
  };
  return cmd;
}

}  // namespace kesu::cmd
