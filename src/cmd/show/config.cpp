#include "config/config.hpp"

#include <ostream>

#include "cli/terminal.hpp"
#include "cmd/commands.hpp"

namespace kesu::cmd::show {

namespace {

struct Line {
  // Printed as it stands, so each label brings its own colon and space.
  const char* label;
  const char* key;
};

// Tokens and their expiry times are never shown.
constexpr Line kLines[] = {{"Scope: ", "scope"},
                           {"Access Level: ", "accesslevel"},
                           {"Environment Endpoint: ", "serverurl"},
                           {"Tenant Name: ", "tenantname"},
                           {"Tenant ID: ", "tenantid"},
                           {"Account Name: ", "accountname"},
                           {"Account ID: ", "accountid"},
                           {"User ID: ", "userid"},
                           {"Device ID: ", "deviceid"},
                           {"Device Name: ", "devicename"}};

}  // namespace

CommandPtr newConfigCommand() {
  auto cmd = std::make_unique<cli::Command>("config", "Show current configuration values");
  cmd->run = [](cli::Command& self, const cli::Args&) {
    std::ostream& out = self.Io().out;
    out << "Environment: " << cli::ShownOnTerminal(self.Io(), config::CurrentEnv()) << "\n";
    for (const auto& line : kLines)
      out << line.label << cli::ShownOnTerminal(self.Io(), config::Profile(line.key)) << "\n";
    return 0;
  };
  return cmd;
}

}  // namespace kesu::cmd::show
