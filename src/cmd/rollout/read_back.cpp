/*
 * Finds rollout journals on disk, tells which belong to the current login, and steers journal
 * records to plain lines or to a requested format. Journals walks the whole folder, while
 * JournalOf goes straight to one file after checking the identifier. A command set up through
 * PrintsJournalRecords gets a null output when plain lines are due, and otherwise passes its
 * finished array to PrintJournalRecords.
 */
#include "cmd/rollout/read_back.hpp"

#include <algorithm>
#include <filesystem>
#include <ostream>

#include "cli/terminal.hpp"
#include "cmd/shared/record_output.hpp"
#include "config/config.hpp"
#include "hub/reindent.hpp"
#include "util/ascii.hpp"

namespace kesu::cmd::rollout {
namespace {

// An identifier as a file name: nothing that leaves the journal folder.
bool plausibleId(std::string_view id) {
  return !id.empty() && id.size() <= 64 &&
         std::all_of(id.begin(), id.end(), [](char c) { return util::IsAsciiAlnum(c) || c == '-' || c == '_'; });
}

}  // namespace

std::vector<ListedJournal> Journals() {
  std::vector<ListedJournal> found;
  std::error_code error;
  // With the error code given, a folder that is missing or cannot be opened yields an empty range,
  // so the result is an empty list and not an exception.
  for (const auto& entry : std::filesystem::directory_iterator(JournalFolder(), error)) {
    const auto& path = entry.path();
    if (path.extension() != ".jsonl" || !entry.is_regular_file(error)) continue;
    auto journal = ReadJournal(path);
    // A journal whose plan names another rollout than its file does, such as a renamed copy, is
    // left out: the identifier shown must be one that JournalOf can open.
    if (!journal || journal->plan.id != path.stem().string()) continue;
    found.push_back({path.stem().string(), std::move(*journal)});
  }
  // Identifiers begin with the UTC start time, so descending text order is newest first.
  std::sort(found.begin(), found.end(), [](const ListedJournal& a, const ListedJournal& b) { return a.id > b.id; });
  return found;
}

bool Ours(const JournalState& journal) {
  return journal.plan.environment == config::CurrentEnv() && journal.plan.tenantId == config::Profile("tenantid");
}

std::expected<JournalState, std::string> JournalOf(std::string_view id) {
  // The identifier is checked before a path is built from it, and a malformed one gets the same
  // answer as an unknown one.
  if (!plausibleId(id) || !std::filesystem::exists(JournalPath(id))) {
    return std::unexpected("No rollout " + std::string(id));
  }
  return ReadJournal(JournalPath(id));
}

void PrintsJournalRecords(cli::Command& cmd, cli::RecordKind kind,
                          std::function<int(cli::Command&, const cli::Args&, const cli::RecordOutput*)> run) {
  cmd.preRun = [](cli::Command& self, const cli::Args&) -> std::optional<cli::Refusal> {
    if (self.flags.GetBool("json") && (self.flags.Changed("output") || self.flags.Changed("jq"))) {
      return cli::Refusal{"--json cannot be used with -o or --jq", true};
    }
    return std::nullopt;
  };
  shared::PrintsRecords(
      cmd, std::move(kind), shared::Answers::Listing,
      [run = std::move(run)](cli::Command& self, const cli::Args& args, const cli::RecordOutput& output) {
        // A default format of json (the variable or the key) keeps the
        // plain lines, as json keeps every other command's output.
        const bool formatted = !self.flags.GetBool("json") && (output.Replaces() || self.flags.Changed("output"));
        return run(self, args, formatted ? &output : nullptr);
      });
}

int PrintJournalRecords(cli::Command& cmd, const std::string& records, const cli::RecordOutput& output) {
  cli::Io& io = cmd.Io();
  // PrintsJournalRecords passes an output that does not replace the printing only when -o was
  // given on the command line, so the array itself is printed here, indented.
  if (!output.Replaces()) {
    auto text = hub::Reindent(records);
    if (!text) {
      io.err << text.error() << std::endl;
      return 1;
    }
    io.out << (io.outIsTerminal ? cli::EscapeTerminalControls(*text) : *text) << '\n' << std::flush;
    return 0;
  }
  auto printed = cli::PrintRecords(io.out, records, output);
  io.out << std::flush;
  if (!printed) {
    io.err << printed.error() << std::endl;
    return 1;
  }
  return 0;
}

}  // namespace kesu::cmd::rollout
