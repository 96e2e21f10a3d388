#include <ostream>

#include "cmd/commands.hpp"
#include "config/config.hpp"

namespace kesu::cmd {

CommandPtr newLogoutCommand() {
  auto cmd = std::make_unique<cli::Command>("logout", "Log out of the Kesu Hub");
  cmd->disableFlagsInUseLine = true;
  // Tokens are only forgotten locally; endpoints, account, tenant and device stay.
  cmd->run = [](cli::Command& self, const cli::Args&) {
    std::ostream& out = self.Io().out;
    if (auto written = config::EnvLogout(config::CurrentEnv()); !written) self.Io().err << written.error() << std::endl;
    if (auto written = config::Save(); !written) self.Io().err << written.error() << std::endl;
    out << "logout successful\n";
    return 0;
  };
  return cmd;
}

}  // namespace kesu::cmd
