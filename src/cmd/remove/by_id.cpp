// `kesu remove group GROUP_ID` and `kesu remove tenant TENANT_ID`: one
// removal by identifier, asked of the hub at once, without confirmation.
// The two differ only in the data of their rows.
#include <functional>
#include <ostream>

#include "cache/fleet_cache.hpp"
#include "cli/answer.hpp"
#include "cmd/commands.hpp"
#include "cmd/shared/fleet_values.hpp"
#include "config/config.hpp"
#include "hub/escape.hpp"
#include "hub/request.hpp"

namespace kesu::cmd::remove {
namespace {

struct Removal {
  const char* use;
  const char* shortHelp;
  const char* missingLine;   // the refusal without exactly one argument
  const char* what;          // "group", "tenant"
  const char* container;     // "tenant", "account"
  const char* containerKey;  // the profile key naming the container
  long accepted;             // the hub's status for a removal
  std::string (*path)(const std::string& id);
  std::string (*successLine)(const std::string& id, const std::string& container);
  std::optional<cache::Set> cached;  // the fleet cache entry a removal makes stale
};

const Removal kGroup{
    "group [GROUP_ID]",
    "Remove a group from a tenant",
    "group id is required",
    "group",
    "tenant",
    "tenantname",
    202,
    [](const std::string& id) { return "/api/groups/" + hub::PathEscape(id); },
    [](const std::string& id, const std::string& tenant) {
      return "Group: '" + id + "' removed from tenant: '" + tenant + "' successfully";
    },
    cache::Set::Groups,
};

const Removal kTenant{
    "tenant [TENANT_ID]",
    "Remove a tenant from an account",
    "tenant id is required",
    "tenant",
    "account",
    "accountname",
    200,
    [](const std::string& id) { return "/api/accounts/tenant?tenant_id=" + hub::QueryEscape(id); },
    [](const std::string& id, const std::string& account) {
      return "'" + id + "' removed from account: '" + account + "' successfully";
    },
    std::nullopt,
};

CommandPtr removalCommand(const Removal& removal) {
  auto cmd = std::make_unique<cli::Command>(removal.use, removal.shortHelp);
  if (removal.cached == cache::Set::Groups) cmd->completeArgs = cli::CompleteArgs({shared::GroupIds()});
  cmd->needsLogin = true;
  cmd->preRun = [&removal](cli::Command&, const cli::Args& args) -> std::optional<cli::Refusal> {
    if (args.size() != 1) return cli::Refusal{removal.missingLine};
    return std::nullopt;
  };
  cmd->run = [&removal](cli::Command& self, const cli::Args& args) {
    const std::string& id = args.front();
    const std::string container = config::Profile(removal.containerKey);
    auto answer = hub::Request({.method = "Delete", .path = removal.path(id)});
    if (removal.cached) cache::DropCurrent(*removal.cached);
    return cli::ReportedStatus(
        cli::PrintAnswer(self.Io().out, answer,
                         {
                             {removal.accepted, removal.successLine(id, container), cli::Body::Json},
                             {cli::kOtherStatus,
                              std::string("Remove ") + removal.what + ": '" + id + "' from " + removal.container +
                                  ": '" + container + "' failed with error: ",
                              cli::Body::Inline},
                         }));
  };
  return cmd;
}

}  // namespace

CommandPtr newGroupCommand() { return removalCommand(kGroup); }
CommandPtr newTenantCommand() { return removalCommand(kTenant); }

}  // namespace kesu::cmd::remove
