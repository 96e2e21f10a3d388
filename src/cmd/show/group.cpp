/*
 * Looks up one group by identifier or by name and prints the hub's answer. The pre-run check
 * settles that exactly one of the two flags has a value, and showGroup relies on that when it
 * builds the request path.
 */
#include "auth/auth.hpp"
#include "cmd/answer.hpp"
#include "cmd/commands.hpp"
#include "cmd/shared/fleet_values.hpp"
#include "hub/escape.hpp"
#include "hub/request.hpp"

namespace kesu::cmd::show {
namespace {

// Exactly one of --id and --name; these refusals go to standard error.
std::optional<cli::Refusal> checkGroupFlags(cli::Command& self, const cli::Args&) {
  if (auto refusal = auth::LoginCheck()) return refusal;
  // Presence is judged by the text, so an empty value counts as not given: --id "" with --name x
  // passes as a lookup by name.
  const bool byId = !self.flags.GetText("id").empty();
  const bool byName = !self.flags.GetText("name").empty();
  if (!byId && !byName) return cli::Refusal{"Group ID or Name is required", true};
  if (byId && byName) return cli::Refusal{"Group ID and Name cannot be used together", true};
  return std::nullopt;
}

int showGroup(cli::Command& self, const cli::Args&) {
  const std::string& id = self.flags.GetText("id");
  // An empty id means the name is set, thanks to checkGroupFlags; without that check, giving both
  // would silently drop the name. The id is a path segment and the name a query value, hence the
  // two escapes.
  const std::string path = !id.empty() ? "/api/groups/" + hub::PathEscape(id)
                                       : "/api/groups/name?name_id=" + hub::QueryEscape(self.flags.GetText("name"));
  return cli::ReportedStatus(PrintAnswer(hub::Request(hub::HttpVerb::Get, path, hub::kCacheControl | hub::kAuthorization),
              {
                  {200, "", Body::Json},
                  {kOtherStatus, "Error showing group: ", Body::StatusLine},
              }));
}

}  // namespace

CommandPtr newGroupCommand() {
  auto cmd = std::make_unique<cli::Command>("group [flags]", "show information about a group");
  cmd->longHelp = "Group information can be looked up by ID or Name. See flags for details.";
  cmd->flags.Text("id", 'i', "", "Group ID").Completes(shared::GroupIds());
  cmd->flags.Text("name", 'n', "", "Group Name").Completes(shared::GroupNames());
  cmd->preRun = checkGroupFlags;
  cmd->run = showGroup;
  return cmd;
}

}  // namespace kesu::cmd::show
