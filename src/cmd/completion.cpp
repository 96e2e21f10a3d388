/*
 * Writes a shell completion script for the whole command tree to the output stream, so that the
 * user can source it or redirect it into a file. The run step passes the root command, not this
 * one, to the script writer, which is how the script can cover the other commands.
 */
#include <ostream>

#include "cli/complete.hpp"
#include "cmd/commands.hpp"

namespace kesu::cmd {

namespace {

// A raw string, shown as typed: quotes, dollar signs and line breaks need no escapes. The text
// must not contain a closing parenthesis directly followed by a double quote, which would end the
// literal early.
constexpr const char* kLongHelp = R"(To enable completions:

Bash:

$ source <(kesu completion bash)

# To load completions for each session, execute once:
Linux:
  $ kesu completion bash > /etc/bash_completion.d/kesu
MacOS:
  $ kesu completion bash > /usr/local/etc/bash_completion.d/kesu

Zsh:

# If shell completion is not already enabled in your environment you will need
# to enable it.  You can execute the following once:

$ echo "autoload -U compinit; compinit" >> ~/.zshrc

# To load completions for each session, execute once:
$ kesu completion zsh > "${fpath[1]}/_kesu"

# You will need to start a new shell for this setup to take effect.

Fish:

$ kesu completion fish | source

# To load completions for each session, execute once:
$ kesu completion fish > ~/.config/fish/completions/kesu.fish

Powershell:

PS> kesu completion powershell | Out-String | Invoke-Expression

# To load completions for every new session, run:
PS> kesu completion powershell > kesu.ps1
# and source this file from your powershell profile.
)";

}  // namespace

CommandPtr newCompletionCommand() {
  auto cmd = std::make_unique<cli::Command>("completion [bash|zsh|fish|powershell]", "Generate completion script");
  cmd->longHelp = kLongHelp;
  cmd->disableFlagsInUseLine = true;
  cmd->completeArgs = cli::CompleteFrom({"bash", "zsh", "fish", "powershell"});
  cmd->run = [](cli::Command& self, const cli::Args& args) {
    // The first word is read below, so an empty list has to end here. Message and usage go to the
    // error stream because standard output may be feeding a shell or a script file.
    if (args.empty()) {
      self.Io().err << "Error: a shell name is required: bash, zsh, fish or powershell\n";
      self.PrintUsage(self.Io().err);
      return 1;
    }
    // An unknown shell name writes nothing and is not an error; extra words are ignored.
    cli::WriteCompletionScript(self.Root(), args.front(), self.Io().out);
    return 0;
  };
  return cmd;
}

}  // namespace kesu::cmd
