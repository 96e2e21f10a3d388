#include <string>

#include "cache/fleet_cache.hpp"
#include "cli/answer.hpp"
#include "cmd/commands.hpp"
#include "cmd/shared/record_output.hpp"
#include "hub/request.hpp"

namespace kesu::cmd::list {
namespace {

// One page of the groups of the access token's tenant.
int listGroups(cli::Command& self, const cli::Args&, const cli::RecordOutput& records) {
  std::ostream& out = self.Io().out;
  const std::string path = "/api/groups?index=" + std::to_string(self.flags.GetInt("index")) +
                           "&pageSize=" + std::to_string(self.flags.GetInt("pageSize"));
  auto answer = hub::Request({.method = "GET", .path = path});
  cache::RememberPage(cache::Set::Groups, answer, self.flags.GetInt("index") == 0, self.flags.GetInt("pageSize"));
  return cli::ReportedStatus(cli::PrintAnswer(out, answer,
                                              {
                                                  {200, "", cli::Body::Json},
                                                  {404, "Tenant Not Found"},
                                                  {cli::kOtherStatus, "Error listing groups: ", cli::Body::StatusLine},
                                              },
                                              nullptr, &records));
}

}  // namespace

CommandPtr newGroupsCommand() {
  auto cmd = std::make_unique<cli::Command>("groups", "List groups in a tenant");
  cmd->flags.Int("index", 'i', 0, "Index of the first group to return");
  cmd->flags.Int("pageSize", 'p', 20, "Number of groups to return");
  cmd->needsLogin = true;
  shared::PrintsRecords(*cmd, shared::GroupRecords(), shared::Answers::Listing, listGroups);
  return cmd;
}

}  // namespace kesu::cmd::list
