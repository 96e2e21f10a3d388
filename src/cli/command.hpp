// The command record and the command tree. A command has a use text, help
// texts, flags, and optional steps that run in a fixed order: argument check,
// pre-run step, required-flag check, run step.
#pragma once

#include <expected>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/candidates.hpp"
#include "cli/flags.hpp"
#include "cli/io.hpp"

namespace kesu::cli {

using Args = std::vector<std::string>;

class Command;

// The login check of commands that declare `needsLogin`: the line to refuse
// the command with, or nullopt to let it run.
using LoginCheck = std::function<std::optional<std::string>()>;

// A pre-run step that refuses: the line is printed (on standard output unless
// toStderr) and the process ends with exit status 1.
struct Refusal {
  std::string line;
  bool toStderr = false;
};

using ArgCheck = std::function<std::optional<std::string>(const Command&, const Args&)>;
using ArgCompleter = std::function<Completion(const Command&, const Args&, const std::string& toComplete)>;
using PreRunStep = std::function<std::optional<Refusal>(Command&, const Args&)>;
// A run step returns the exit status of the process (0 unless the command
// fails hard), or kReportedFailure.
using RunStep = std::function<int(Command&, const Args&)>;

// A run step's result for a failure it has reported with its own line (a
// refusal or error status from the hub, a request without an answer, an
// answer that cannot be read): the process ends with status 0, or with 1 when
// KESU_STRICT_EXIT asks for a status scripts can trust.
inline constexpr int kReportedFailure = -1;

// 0 when the run step succeeded, else kReportedFailure.
inline int ReportedStatus(bool succeeded) { return succeeded ? 0 : kReportedFailure; }

// True when KESU_STRICT_EXIT is set to anything but "" or "0".
bool StrictExit();

// A help topic that is no command: `kesu help <name>` prints its text, and
// the help of the command holding it points at it.
struct HelpTopic {
  std::string name;                   // "environment"
  std::string about;                  // "the environment variables and configuration keys"
  std::function<std::string()> text;  // made when asked for
};

class Command {
 public:
  std::string use;  // first word is the name; the rest is the usage pattern
  std::string shortHelp;
  std::string longHelp;
  bool disableFlagsInUseLine = false;  // usage line shows `use` without " [flags]"
  bool hidden = false;
  ArgCheck argCheck;
  // Completes a positional argument; the flags hold what the line gave so far.
  ArgCompleter completeArgs;
  // Checked before the pre-run step: the command refuses with the line of the
  // login check handed to Execute ("login required" while a login is due).
  bool needsLogin = false;
  // Set on a command that talks to the network without needing a login (a
  // command that needs one does too): the hook handed to Execute loads the
  // network before the run step, and a failed load ends the command with its
  // one error line.
  bool usesNetwork = false;
  PreRunStep preRun;
  RunStep run;
  FlagSet flags;
  std::vector<HelpTopic> helpTopics;  // on the root

  Command() = default;
  Command(std::string useText, std::string shortText) : use(std::move(useText)), shortHelp(std::move(shortText)) {}
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  std::string Name() const;
  Command& AddCommand(std::unique_ptr<Command> child);
  // Attaches a child that is built only when it is first reached: by its name
  // (FindChild) or by a walk of all children (Children, VisibleChildren). A
  // run then builds only the commands its command line names. `name` must be
  // the name of the command `make` returns.
  void AddCommandOnUse(std::string name, std::function<std::unique_ptr<Command>()> make);
  Command* Parent() const { return parent_; }
  // Builds the children not built yet.
  const std::vector<std::unique_ptr<Command>>& Children() const;
  bool HasChildren() const { return !children_.empty(); }
  Command* FindChild(const std::string& name) const;
  // Children in name order, hidden ones left out.
  std::vector<const Command*> VisibleChildren() const;
  Command& Root();
  // The process's edges, as handed to Execute. Asking before Execute has
  // handed them over is a programming error: std::logic_error.
  cli::Io& Io() const;

  std::string CommandPath() const;  // "kesu add device"
  std::string UsageLine() const;    // command path + pattern, plus " [flags]" unless disabled
  void PrintHelp(std::ostream& out) const;
  void PrintUsage(std::ostream& out) const;

 private:
  friend int Execute(Command& root, const Args& argv, cli::Io& io, const LoginCheck& loginCheck,
                     const std::function<std::expected<void, std::string>()>& loadNetwork);
  cli::Io* io_ = nullptr;  // set on the root by Execute
  struct Unbuilt {
    size_t slot;  // its place in children_
    std::string name;
    std::function<std::unique_ptr<Command>()> make;
  };
  Command* build(std::vector<Unbuilt>::iterator unbuilt) const;

  Command* parent_ = nullptr;
  // In the order they were attached; null in the slots of unbuilt_.
  mutable std::vector<std::unique_ptr<Command>> children_;
  mutable std::vector<Unbuilt> unbuilt_;
};

// Runs the command line (without the program name) on the tree; returns the
// exit status. `loginCheck` answers the login check of commands that declare
// `needsLogin`; `loadNetwork` readies the network for commands that need a
// login or declare `usesNetwork`, its error being the line shown after
// "Error: ".
int Execute(Command& root, const Args& argv, cli::Io& io, const LoginCheck& loginCheck,
            const std::function<std::expected<void, std::string>()>& loadNetwork = nullptr);
// The same with a check that only tells whether a login is due: the command
// then refuses with "login required".
int Execute(Command& root, const Args& argv, cli::Io& io, const std::function<bool()>& loginRequired = nullptr,
            const std::function<std::expected<void, std::string>()>& loadNetwork = nullptr);

// Common argument checks; messages follow the usual "accepts ..." wording.
ArgCheck NoArgs();
ArgCheck ExactArgs(size_t n);
ArgCheck MinimumNArgs(size_t n);
ArgCheck MaximumNArgs(size_t n);
ArgCheck RangeArgs(size_t min, size_t max);

// `word` as it can be typed back into a shell (quoted where it needs to be).
std::string ShellWord(const std::string& word);

// An argument completion offering fixed candidates for the first argument,
// or nothing at all; never file names.
ArgCompleter CompleteFrom(std::vector<std::string> candidates);
ArgCompleter CompleteNothing();
// Completes the argument at each position with the completer given for it;
// positions beyond the list offer nothing.
ArgCompleter CompleteArgs(std::vector<ValueCompleter> byPosition);

}  // namespace kesu::cli
