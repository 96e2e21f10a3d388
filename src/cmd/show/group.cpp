/*
 * Looks up one group on the hub, by identifier or by name, and prints the answer. The pre-run
 * check lets exactly one non-empty flag through, and the request step relies on that when it picks
 * its URL.
 */
#include "cli/answer.hpp"
#include "cmd/commands.hpp"
#include "cmd/shared/fleet_values.hpp"
#include "cmd/shared/record_output.hpp"
#include "hub/escape.hpp"
#include "hub/request.hpp"

namespace kesu::cmd::show {
namespace {

// Exactly one of --id and --name; these refusals go to standard error.
std::optional<cli::Refusal> checkGroupFlags(cli::Command& self, const cli::Args&) {
  // Emptiness is tested, not presence: `--id "" --name lab` passes and looks up by name, while
  // `--id ""` alone is refused.
  const bool byId = !self.flags.GetText("id").empty();
  const bool byName = !self.flags.GetText("name").empty();
  if (!byId && !byName) return cli::Refusal{"Group ID or Name is required", true};
  if (byId && byName) return cli::Refusal{"Group ID and Name cannot be used together", true};
  return std::nullopt;
}

int showGroup(cli::Command& self, const cli::Args&, const cli::RecordOutput& records) {
  std::ostream& out = self.Io().out;
  const std::string& id = self.flags.GetText("id");
  // Testing the ID alone is enough, since the pre-run check leaves a non-empty name whenever the
  // ID is empty. The ID becomes a path segment and the name a query value, hence the two different
  // escapes.
  const std::string path = !id.empty() ? "/api/groups/" + hub::PathEscape(id)
                                       : "/api/groups/name?name_id=" + hub::QueryEscape(self.flags.GetText("name"));
  return cli::ReportedStatus(cli::PrintAnswer(
      out, hub::Request({.method = "GET", .path = path, .headers = hub::kCacheControl | hub::kAuthorization}),
      {
          {200, "", cli::Body::Json},
          {cli::kOtherStatus, "Error showing group: ", cli::Body::StatusLine},
      },
      nullptr, &records));
}

}  // namespace

CommandPtr newGroupCommand() {
  auto cmd = std::make_unique<cli::Command>("group [flags]", "show information about a group");
  cmd->longHelp = "Group information can be looked up by ID or Name. See flags for details.";
  cmd->flags.Text("id", 'i', "", "Group ID").Completes(shared::GroupIds());
  cmd->flags.Text("name", 'n', "", "Group Name").Completes(shared::GroupNames());
  cmd->needsLogin = true;
  cmd->preRun = checkGroupFlags;
  // showGroup takes the record output as a third parameter, so it is handed over here rather than
  // assigned to `run`.
  shared::PrintsRecords(*cmd, shared::GroupRecords(), shared::Answers::Record, showGroup);
  return cmd;
}

}  // namespace kesu::cmd::show
