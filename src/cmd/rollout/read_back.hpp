// The journals read back by the commands that do not run a rollout's
// devices themselves: every readable journal, one by its identifier, and
// whether one belongs to the current environment and tenant; and how `list`
// and `show` print their records when -o or --jq asks for a format.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.hpp"
#include "cli/output/output.hpp"
#include "cmd/rollout/journal.hpp"

namespace kesu::cmd::rollout {

struct ListedJournal {
  std::string id;
  JournalState journal;
};

// The readable journals, newest first.
std::vector<ListedJournal> Journals();

// True when the journal's rollout is the current environment's and tenant's.
bool Ours(const JournalState& journal);

// The journal of rollout `id`: "No rollout ID" when there is none, or when
// `id` could name a file outside the journal folder.
std::expected<JournalState, std::string> JournalOf(std::string_view id);

// Adds -o/--output and --jq to `cmd` (which prints `kind` records) and makes
// `run` its run step; --json is refused beside either flag, and wins over a
// default format of the user's.
void PrintsJournalRecords(cli::Command& cmd, cli::RecordKind kind,
                          std::function<int(cli::Command&, const cli::Args&, const cli::RecordOutput*)> run);

// Prints `records` (a JSON array) as `output` asks: -o json given on the
// command line re-indents it. A failure (a jq runtime error) is printed on
// standard error; the exit status.
int PrintJournalRecords(cli::Command& cmd, const std::string& records, const cli::RecordOutput& output);

}  // namespace kesu::cmd::rollout
