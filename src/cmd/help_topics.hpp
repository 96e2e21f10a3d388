// The help topics that are no commands (`kesu help environment`), and what
// the environment and the exit statuses mean for each command: one table
// behind the topics, `kesu --help` and the manual pages.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/command.hpp"

namespace kesu::cmd {

// The topics `kesu help <topic>` prints; the root's help points at them.
std::vector<cli::HelpTopic> HelpTopics();

// Who an environment variable or configuration key concerns.
enum class Concerns {
  Every,       // every command
  Hub,         // the commands that talk to the hub or its log broker
  Login,       // kesu login
  Logs,        // kesu show logs
  StrictExit,  // the commands whose status KESU_STRICT_EXIT changes
  Output,      // the commands that take -o/--output
};

struct EnvironmentEntry {
  std::string_view name;  // "KESU_DEBUG"; several spellings separated by ", "
  bool configurationKey;  // a top-level key of ~/.kesu-cli.yaml, not a variable
  Concerns concerns;
  std::string_view text;  // one paragraph, plain text
};

// The variables and the configuration keys beyond a profile's own.
const std::vector<EnvironmentEntry>& EnvironmentEntries();

// Whether `entry` concerns `cmd`; the root and the group commands are
// concerned by everything their commands are.
bool Concern(const EnvironmentEntry& entry, const cli::Command& cmd);

// What a command's exit statuses mean.
struct ExitStatuses {
  // The commands (paths) among it and below it whose work's failures end
  // with 1 (build, push, run, clear, show logs).
  std::vector<std::string> failingWithOne;
  bool strictExit = false;  // KESU_STRICT_EXIT turns its reported failures into 1
  bool signals = false;     // it ends by SIGINT or SIGTERM (130 and 143)
};
ExitStatuses ExitStatusesOf(const cli::Command& cmd);

}  // namespace kesu::cmd
