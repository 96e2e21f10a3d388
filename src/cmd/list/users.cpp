/*
 * Builds the users command, which fetches one page of users from the hub. The stored scope picks
 * between the tenant and account endpoints, and the paging flags declared on the command become
 * the query string.
 */
#include <string>

#include "auth/auth.hpp"
#include "cmd/answer.hpp"
#include "cmd/commands.hpp"
#include "cmd/scope.hpp"
#include "hub/request.hpp"

namespace kesu::cmd::list {
namespace {

int listUsers(cli::Command& self, const cli::Args&) {
  // With the default flags outside tenant scope this gives
  // /api/accounts/users?index=1&pageSize=20. The std::string around the choice is needed because
  // two char pointers cannot be joined with +.
  const std::string path = std::string(tenantScope() ? "/api/users/tenant" : "/api/accounts/users") +
                           "?index=" + std::to_string(self.flags.GetInt("index")) +
                           "&pageSize=" + std::to_string(self.flags.GetInt("page_size"));
  // The hub answers an empty user listing with the same text as an empty device listing.
  return cli::ReportedStatus(PrintAnswer(hub::Request(hub::HttpVerb::Get, path), ListingRules("No users found.", "No devices found")));
}

}  // namespace

CommandPtr newUsersCommand() {
  auto cmd = std::make_unique<cli::Command>("users [USER_ID]", "returns a list of users in a given account or tenant");
  // listUsers reads both flags back by these exact names, so a rename must be made in both places.
  cmd->flags.Int("index", 'i', 1, "Start index for the group list");
  cmd->flags.Int("page_size", 'p', 20, "Total items returned list of groups");
  cmd->preRun = [](cli::Command&, const cli::Args&) { return auth::LoginCheck(); };
  cmd->run = listUsers;
  return cmd;
}

}  // namespace kesu::cmd::list
