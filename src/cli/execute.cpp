/*
 * Runs one command line against a command tree. The built-in commands are added to the root, the
 * words are matched to a command, its flags are parsed, and a row of checks runs before the
 * command's own run step. A check that fails prints its message and ends with status 1, so each
 * later step can rely on the earlier ones. Completion requests branch off before flags are parsed.
 * The Io is stored on the root first, because the error and help paths print through the commands.
 */
#include <cstdlib>
#include <ostream>
#include <string_view>

#include "cli/command.hpp"
#include "cli/complete.hpp"
#include "cli/help.hpp"
#include "cli/parse.hpp"
#include "cli/terminal.hpp"

namespace kesu::cli {

namespace {

void printSuggestions(std::ostream& err, const std::vector<std::string>& suggestions) {
  if (suggestions.empty()) return;
  err << "\nDid you mean this?\n";
  for (const auto& suggestion : suggestions) err << "\t" << suggestion << "\n";
}

// Whether the unknown long flag `name` was given a value: "--name=value",
// or a word after it that is no flag.
bool givenAValue(const Args& args, const std::string& name) {
  // The search stops at "--", since words after it are arguments, and the first match decides.
  // "--size 20" gives true; "--size --all" and a closing "--size" give false. A negative number
  // such as "-5" counts as a flag here.
  for (size_t i = 0; i < args.size() && args[i] != "--"; ++i) {
    if (args[i].starts_with("--" + name + "=")) return true;
    if (args[i] == "--" + name) return i + 1 < args.size() && !args[i + 1].starts_with("-");
  }
  return false;
}

// Without `args` no value can be found after the flag, so the near names are chosen as for a flag
// given alone. Errors that are not about an unknown flag yield an empty flag name and go straight
// to the usage text.
int reportError(const Command& cmd, const std::string& text, const Args& args = {}) {
  std::ostream& err = cmd.Io().err;
  err << "Error: " << text << "\n";
  // The flags of different commands are spelt in different ways
  // (--page_size, --pageSize, --skip-validation): name the near ones.
  if (std::string flag = UnknownFlagName(text); !flag.empty()) {
    auto suggestions = FlagSuggestions(cmd, flag, givenAValue(args, flag));
    if (!suggestions.empty()) {
      printSuggestions(err, suggestions);
      err << "\n";
    }
  }
  err << UsageText(cmd);
  return 1;
}

int unknownCommand(const Command& parent, const std::string& word) {
  std::ostream& err = parent.Io().err;
  err << "Error: unknown command \"" << word << "\" for \"" << parent.CommandPath() << "\"\n";
  printSuggestions(err, Suggestions(parent, word));
  err << "\nRun '" << parent.CommandPath() << " --help' for usage.\n";
  return 1;
}

std::unique_ptr<Command> newHelpCommand() {
  auto help = std::make_unique<Command>("help [command]", "Help about any command");
  help->longHelp =
      "Help provides help for any command in the application.\nSimply type kesu help [path to command] for full "
      "details.";
  help->completeArgs = [](const Command& self, const Args& args, const std::string&) {
    Completion completion{{}, true};
    // The walk starts at the parent because help itself hangs below the root. Once a word names no
    // child, `cmd` stays null for the remaining words and no candidates are offered.
    const Command* cmd = self.Parent();
    for (const auto& word : args) {
      cmd = cmd != nullptr ? cmd->FindChild(word) : nullptr;
    }
    if (cmd != nullptr) {
      for (const auto* child : cmd->VisibleChildren())
        completion.candidates.push_back(child->Name() + "\t" + child->shortHelp);
      for (const auto& topic : cmd->helpTopics) completion.candidates.push_back(topic.name + "\t" + topic.about);
    }
    return completion;
  };
  help->run = [](Command& self, const Args& args) {
    Command& root = self.Root();
    Located found = Locate(root, args);
    // A first word that names no command is a mistyped command, as it would
    // be without "help" in front.
    if (found.command == &root) {
      // Locate leaves the words it could not match in `rest`. Flags are skipped and the first
      // other word decides: a topic's text is printed, anything else is an unknown command. Below
      // the root, leftover words are ignored and the located command's help is shown.
      for (const auto& word : found.rest) {
        if (!word.empty() && word[0] == '-') continue;
        for (const auto& topic : root.helpTopics) {
          if (topic.name == word) {
            self.Io().out << topic.text();
            return 0;
          }
        }
        return unknownCommand(root, word);
      }
    }
    found.command->PrintHelp(self.Io().out);
    return 0;
  };
  return help;
}

// Each built-in is added only when the root has no child of that name, so a program's own "help"
// wins and a second Execute on the same root adds nothing twice.
void addBuiltins(Command& root) {
  if (root.FindChild("help") == nullptr) root.AddCommand(newHelpCommand());
  if (root.FindChild(kCompleteCommand) == nullptr) root.AddCommand(NewCompleteCommand(true));
  if (root.FindChild(kCompleteNoDescCommand) == nullptr) root.AddCommand(NewCompleteCommand(false));
}

// Looks at `changed`, not at the value, so a default does not satisfy a required flag. With name
// and id missing the text is: required flag(s) "name" "id" not set.
std::optional<std::string> missingRequiredFlags(const Command& cmd) {
  std::string missing;
  for (const auto& flag : cmd.flags.All()) {
    if (flag.required && !flag.changed) missing += (missing.empty() ? "\"" : " \"") + flag.name + "\"";
  }
  if (missing.empty()) return std::nullopt;
  return "required flag(s) " + missing + " not set";
}

}  // namespace

int Execute(Command& root, const Args& argv, cli::Io& io, const std::function<bool()>& loginRequired,
            const std::function<std::expected<void, std::string>()>& loadNetwork) {
  if (!loginRequired) return Execute(root, argv, io, LoginCheck(), loadNetwork);
  // Capturing by reference is enough, as the check is used only until the inner Execute returns.
  // An empty `loginRequired` was handled above: calling it would throw.
  auto check = [&loginRequired]() -> std::optional<std::string> {
    if (loginRequired()) return "login required";
    return std::nullopt;
  };
  return Execute(root, argv, io, check, loadNetwork);
}

int Execute(Command& root, const Args& argv, cli::Io& io, const LoginCheck& loginCheck,
            const std::function<std::expected<void, std::string>()>& loadNetwork) {
  root.io_ = &io;
  SetTerminalOutput(io.outIsTerminal ? &io.out : nullptr);
  addBuiltins(root);
  // Completion requests carry partial command lines: never parse them as flags.
  if (!argv.empty() && (argv[0] == kCompleteCommand || argv[0] == kCompleteNoDescCommand)) {
    return RunComplete(root, Args(argv.begin() + 1, argv.end()), argv[0] == kCompleteCommand);
  }
  Located found = Locate(root, argv);
  Command& cmd = *found.command;

  // At the root, a leading word that names no command is a mistake, not an argument.
  if (&cmd == &root && root.HasChildren() && !root.argCheck) {
    for (const auto& arg : found.rest) {
      if (arg == "--") break;
      if (arg.size() > 1 && arg[0] == '-') continue;
      return unknownCommand(root, arg);
    }
  }

  auto parsed = ParseFlags(cmd, found.rest);
  if (!parsed) return reportError(cmd, parsed.error(), found.rest);
  // Help comes before the argument, login and required-flag checks, so --help works on an
  // otherwise incomplete command line.
  if (parsed->help) {
    cmd.PrintHelp(io.out);
    return 0;
  }
  if (cmd.argCheck) {
    if (auto error = cmd.argCheck(cmd, parsed->positional)) return reportError(cmd, *error);
  }
  auto refuse = [&io](const Refusal& refusal) {
    (refusal.toStderr ? io.err : io.out) << refusal.line << std::endl;
    return 1;
  };
  if (cmd.needsLogin && loginCheck) {
    if (auto refusal = loginCheck()) return refuse(Refusal{*refusal});
  }
  if (cmd.preRun) {
    if (auto refusal = cmd.preRun(cmd, parsed->positional)) return refuse(*refusal);
  }
  // Checked after login and preRun, so their refusals are what the user sees first.
  if (auto missing = missingRequiredFlags(cmd)) return reportError(cmd, *missing);
  if (!cmd.run) {
    cmd.PrintHelp(io.out);
    return 0;
  }
  // Loaded last, and only for commands that ask for it, so a failure here cannot block help or a
  // purely local command.
  if ((cmd.needsLogin || cmd.usesNetwork) && loadNetwork) {
    if (auto loaded = loadNetwork(); !loaded) {
      io.out.flush();
      io.err << "Error: " << loaded.error() << std::endl;
      return 1;
    }
  }
  int status = cmd.run(cmd, parsed->positional);
  io.out.flush();
  // Only this one status is translated; other values from the run step are returned unchanged.
  if (status == kReportedFailure) status = StrictExit() ? 1 : 0;
  return status;
}

// Unset, empty and "0" mean off. Other values mean on, even "false".
bool StrictExit() {
  const char* value = std::getenv("KESU_STRICT_EXIT");
  return value != nullptr && *value != '\0' && std::string_view(value) != "0";
}

}  // namespace kesu::cli
