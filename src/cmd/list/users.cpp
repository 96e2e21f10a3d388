#include <string>

#include "cli/answer.hpp"
#include "cmd/commands.hpp"
#include "cmd/shared/record_output.hpp"
#include "cmd/shared/scope.hpp"
#include "hub/request.hpp"

namespace kesu::cmd::list {
namespace {

int listUsers(cli::Command& self, const cli::Args&, const cli::RecordOutput& records) {
  std::ostream& out = self.Io().out;
  const std::string path = std::string(shared::tenantScope() ? "/api/users/tenant" : "/api/accounts/users") +
                           "?index=" + std::to_string(self.flags.GetInt("index")) +
                           "&pageSize=" + std::to_string(self.flags.GetInt("page_size"));
  // The hub answers an empty user listing with the same text as an empty device listing.
  return cli::ReportedStatus(cli::PrintAnswer(out, hub::Request({.method = "GET", .path = path}),
                                              cli::ListingRules("No users found.", "No devices found"), nullptr,
                                              &records));
}

}  // namespace

CommandPtr newUsersCommand() {
  auto cmd = std::make_unique<cli::Command>("users [USER_ID]", "returns a list of users in a given account or tenant");
  cmd->flags.Int("index", 'i', 1, "Start index for the group list");
  cmd->flags.Int("page_size", 'p', 20, "Total items returned list of groups");
  cmd->needsLogin = true;
  shared::PrintsRecords(*cmd, shared::HubLayout(), shared::Answers::Listing, listUsers);
  return cmd;
}

}  // namespace kesu::cmd::list
