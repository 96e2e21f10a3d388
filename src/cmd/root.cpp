#include "cmd/root.hpp"

#include <optional>
#include <ostream>
#include <string>

#include "auth/auth.hpp"
#include "cli/command.hpp"
#include "cmd/commands.hpp"
#include "cmd/help_topics.hpp"
#include "config/config.hpp"
#include "config/tokens.hpp"
#include "net/loader.hpp"

namespace kesu::cmd {

namespace {

// Commands that talk to the hub need an unexpired login and its token at hand.
std::optional<std::string> checkLogin() {
  if (auth::LoginRequired()) return "login required";
  if (auto loaded = config::LoadAccessToken(config::CurrentEnv()); !loaded) return loaded.error();
  return std::nullopt;
}

// Operator commands exist only for the operator's stored access level, exact case.
bool operatorAtStart() { return config::Profile("accesslevel") == "KesuAdmin"; }

}  // namespace

// Reads the profile at the moment of the call, so the configuration must be loaded before.
CommandPtr NewRootCommand() { return NewRootCommand(operatorAtStart()); }

// Each command is built when the command line reaches it (help, completion
// and the manual pages reach all of them): a run builds only its own.
CommandPtr NewRootCommand(bool withOperatorCommands) {
  auto root = std::make_unique<cli::Command>(
      "kesu", "The kesu cli is a systems and device management tool for managing the Kesu eco-system");
  root->longHelp =
      "The kesu cli manages devices and their configurations as well as the packages that will run on these IoT "
      "devices.";

  root->AddCommandOnUse("build", newBuildCommand);
  root->AddCommandOnUse("clear", newClearCommand);
  root->AddCommandOnUse("completion", newCompletionCommand);
  root->AddCommandOnUse("login", newLoginCommand);
  root->AddCommandOnUse("logout", newLogoutCommand);
  root->AddCommandOnUse("push", newPushCommand);
  root->AddCommandOnUse("set", newSetCommand);
  root->AddCommandOnUse("update", newUpdateCommand);
  root->AddCommandOnUse("list", [withOperatorCommands] { return newListCommand(withOperatorCommands); });
  root->AddCommandOnUse("show", [withOperatorCommands] { return newShowCommand(withOperatorCommands); });
  root->AddCommandOnUse("add", [withOperatorCommands] { return newAddCommand(withOperatorCommands); });
  root->AddCommandOnUse("remove", newRemoveCommand);
  root->AddCommandOnUse("run", newRunCommand);
  if (withOperatorCommands) root->AddCommandOnUse("signup", newSignupCommand);
  root->AddCommandOnUse("version", newVersionCommand);
  root->AddCommandOnUse("__man", newManCommand);
  root->helpTopics = HelpTopics();
  root->AddCommandOnUse("status", newStatusCommand);

  // `kesu --version` is `kesu version`; without it the root shows its help.
  root->flags.Bool("version", 0, false, "Display the version of the current CLI");
  root->run = [](cli::Command& self, const cli::Args& args) {
    if (self.flags.GetBool("version")) {
      cli::Command* version = self.FindChild("version");
      return version->run(*version, args);
    }
    self.PrintHelp(self.Io().out);
    return 0;
  };
  return root;
}

int Execute(int argc, char** argv) {
  cli::Io& io = cli::SystemIo();
  if (auto loaded = config::InitConfig(); !loaded) {
    io.out << loaded.error() << std::endl;
    return 1;
  }
  auto root = NewRootCommand();
  cli::Args args(argv + (argc > 0 ? 1 : 0), argv + argc);
  int status = cli::Execute(*root, args, io, checkLogin, [] { return net::LoadModule(); });
  io.out.flush();
  return status == 0 ? 0 : 1;
}

}  // namespace kesu::cmd
