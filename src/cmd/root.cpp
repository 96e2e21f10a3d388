#include "cmd/root.hpp"

#include <ostream>

#include "auth/auth.hpp"
#include "cli/command.hpp"
#include "cmd/commands.hpp"
#include "config/config.hpp"
#include "net/net_module.hpp"

namespace kesu::cmd {

namespace {

// Operator commands exist only for the operator's stored access level, exact case.
bool operatorAtStart() { return config::Profile("accesslevel") == "KesuAdmin"; }

void addTopLevelCommands(cli::Command& root, bool withOperatorCommands, CommandPtr run) {
  root.AddCommand(newSetCommand());
  root.AddCommand(newUpdateCommand());
  root.AddCommand(newListCommand(withOperatorCommands));
  root.AddCommand(newShowCommand(withOperatorCommands));
  root.AddCommand(newAddCommand(withOperatorCommands));
  root.AddCommand(newRemoveCommand());
  root.AddCommand(std::move(run));
}

}  // namespace

CommandPtr NewRootCommand() { return NewRootCommand(operatorAtStart()); }

CommandPtr NewRootCommand(bool withOperatorCommands) {
  auto root = std::make_unique<cli::Command>(
      "kesu", "The kesu cli is a systems and device management tool for managing the Kesu eco-system");
  root->longHelp =
      "The kesu cli manages devices and their configurations as well as the packages that will run on these IoT "
      "devices.";

  root->AddCommand(newBuildCommand());
  root->AddCommand(newClearCommand());
  root->AddCommand(newCompletionCommand());
  root->AddCommand(newLoginCommand());
  root->AddCommand(newLogoutCommand());
  root->AddCommand(newPushCommand());
  addTopLevelCommands(*root, withOperatorCommands, newRunCommand());
  auto signup = newSignupCommand();
  if (withOperatorCommands) root->AddCommand(std::move(signup));
  root->AddCommand(newVersionCommand());
  root->AddCommand(newManCommand());
  return root;
}

int Execute(int argc, char** argv) {
  cli::Io& io = cli::SystemIo();
  net::ReportLoadFailureOn(io.out, io.err);
  if (auto loaded = config::InitConfig(); !loaded) {
    io.out << loaded.error() << std::endl;
    return 1;
  }
  auto root = NewRootCommand();
  cli::Args args(argv + (argc > 0 ? 1 : 0), argv + argc);
  int status = cli::Execute(*root, args, io, [] { return auth::LoginRequired(); });
  io.out.flush();
  return status == 0 ? 0 : 1;
}

}  // namespace kesu::cmd
