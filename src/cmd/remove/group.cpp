/*
 * Removes one group by its identifier. The pre-run check guarantees a login and exactly one
 * argument, which lets removeGroup take the first argument unchecked, send the DELETE and turn the
 * printed outcome into the exit status.
 */
#include "auth/auth.hpp"
#include "cache/fleet_cache.hpp"
#include "cmd/answer.hpp"
#include "cmd/commands.hpp"
#include "cmd/shared/fleet_values.hpp"
#include "config/config.hpp"
#include "hub/escape.hpp"
#include "hub/request.hpp"

namespace kesu::cmd::remove {
namespace {

std::optional<cli::Refusal> checkGroupArgs(cli::Command&, const cli::Args& args) {
  if (auto refusal = auth::LoginCheck()) return refusal;
  // Two identifiers are refused just like none, so a second one is not silently ignored.
  if (args.size() != 1) return cli::Refusal{"group id is required"};
  return std::nullopt;
}

// Removes at once, without asking; the hub accepts a removal with 202 only.
int removeGroup(cli::Command&, const cli::Args& args) {
  const std::string& group = args.front();
  // The tenant name only fills in the messages; the request itself carries nothing but the group.
  const std::string tenant = config::Profile("tenantname");

  auto answer = hub::Request(hub::HttpVerb::Delete, "/api/groups/" + hub::PathEscape(group));
  // Comes before the answer is examined, so the cached groups go even when the removal failed.
  cache::DropCurrent(cache::Set::Groups);
  return cli::ReportedStatus(PrintAnswer(answer,
              {
                  {202, "Group: '" + group + "' removed from tenant: '" + tenant + "' successfully", Body::Json},
                  {kOtherStatus,
                   "Remove group: '" + group + "' from tenant: '" + tenant + "' failed with error: ", Body::Inline},
              }));
}

}  // namespace

CommandPtr newGroupCommand() {
  auto cmd = std::make_unique<cli::Command>("group [GROUP_ID]", "Remove a group from a tenant");
  cmd->completeArgs = cli::CompleteArgs({shared::GroupIds()});
  cmd->preRun = checkGroupArgs;
  cmd->run = removeGroup;
  return cmd;
}

}  // namespace kesu::cmd::remove
