/*
 * Fetches one page of groups, offers the outcome to the fleet cache and then prints it by a status
 * table. The same index and pageSize flags feed the request and the cache call, so both describe
 * the same page.
 */
#include <string>

#include "auth/auth.hpp"
#include "cache/fleet_cache.hpp"
#include "cmd/answer.hpp"
#include "cmd/commands.hpp"
#include "hub/request.hpp"

namespace kesu::cmd::list {
namespace {

// One page of the groups of the access token's tenant.
int listGroups(cli::Command& self, const cli::Args&) {
  const std::string path = "/api/groups?index=" + std::to_string(self.flags.GetInt("index")) +
                           "&pageSize=" + std::to_string(self.flags.GetInt("pageSize"));
  auto answer = hub::Request(hub::HttpVerb::Get, path);
  // Pages count from 0 here, while `list devices` counts from 1, hence the different test for a
  // first page.
  cache::RememberPage(cache::Set::Groups, answer, self.flags.GetInt("index") == 0, self.flags.GetInt("pageSize"));
  // Naming 200 makes it the only success: a 204 would take the last row, print its status line
  // after the error text and fail.
  return cli::ReportedStatus(PrintAnswer(answer, {
                          {200, "", Body::Json},
                          {404, "Tenant Not Found"},
                          {kOtherStatus, "Error listing groups: ", Body::StatusLine},
                      }));
}

}  // namespace

CommandPtr newGroupsCommand() {
  auto cmd = std::make_unique<cli::Command>("groups", "List groups in a tenant");
  cmd->flags.Int("index", 'i', 0, "Index of the first group to return");
  cmd->flags.Int("pageSize", 'p', 20, "Number of groups to return");
  cmd->preRun = [](cli::Command&, const cli::Args&) { return auth::LoginCheck(); };
  cmd->run = listGroups;
  return cmd;
}

}  // namespace kesu::cmd::list
