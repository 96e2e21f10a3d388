/*
 * Shows the details of one user, by default the one in the current profile. The handler settles
 * the user, picks the tenant or account endpoint by the scope in force, and prints the hub's JSON
 * answer or a not-found line.
 */
#include "cli/answer.hpp"
#include "cmd/commands.hpp"
#include "cmd/shared/record_output.hpp"
#include "cmd/shared/scope.hpp"
#include "config/config.hpp"
#include "hub/escape.hpp"
#include "hub/request.hpp"

namespace kesu::cmd::show {
namespace {

int showUser(cli::Command& self, const cli::Args&, const cli::RecordOutput& records) {
  std::ostream& out = self.Io().out;
  std::string user = self.flags.GetText("user_id");
  // The flag defaults to an empty string, so empty means it was not given.
  if (user.empty()) user = config::Profile("userid");
  // Only the prefix depends on the scope: /api/users/ID/detail for a tenant,
  // /api/accounts/ID/detail otherwise.
  const std::string path =
      std::string(shared::tenantScope() ? "/api/users/" : "/api/accounts/") + hub::PathEscape(user) + "/detail";

  // The not-found line names the tenant whatever the scope.
  return cli::ReportedStatus(cli::PrintAnswer(
      out, hub::Request({.method = "GET", .path = path, .headers = hub::kCacheControl | hub::kAuthorization}),
      {
          {200, "", cli::Body::Json},
          {cli::kOtherStatus, "User:  " + user + "  not found in tenant " + config::Profile("tenantid")},
      },
      nullptr, &records));
}

}  // namespace

CommandPtr newUserCommand() {
  auto cmd = std::make_unique<cli::Command>("user", "show the details of a user");
  cmd->flags.Text("user_id", 'u', "", "User Id(use quotes with pipe)");
  cmd->needsLogin = true;
  shared::PrintsRecords(*cmd, shared::HubLayout(), shared::Answers::Record, showUser);
  return cmd;
}

}  // namespace kesu::cmd::show
