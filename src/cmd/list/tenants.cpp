#include "cli/answer.hpp"
#include "cli/terminal.hpp"
#include "cmd/commands.hpp"
#include "cmd/shared/record_output.hpp"
#include "config/config.hpp"
#include "hub/escape.hpp"
#include "hub/request.hpp"

namespace kesu::cmd::list {
namespace {

// The tenants of the stored account that the user (first argument, else the
// logged-in user) can see.
int listTenants(cli::Command& self, const cli::Args& args, const cli::RecordOutput& records) {
  std::ostream& out = self.Io().out;
  const std::string user = args.empty() ? config::Profile("userid") : args.front();
  const std::string path =
      "/api/users/" + hub::PathEscape(user) + "/tenants?account_id=" + hub::QueryEscape(config::Profile("accountid"));

  auto answer = hub::Request({.method = "GET", .path = path, .headers = hub::kCacheControl | hub::kAuthorization});
  return cli::ReportedStatus(cli::PrintAnswer(
      out, answer,
      {
          {200,
           "Showing available tenants for account: " + cli::ShownOnTerminal(self.Io(), config::Profile("accountname")) +
               " for user: " + user,
           cli::Body::Json},
          {cli::kOtherStatus, "Error listing tenants: ", cli::Body::StatusLine},
      },
      nullptr, &records));
}

}  // namespace

CommandPtr newTenantsCommand() {
  auto cmd = std::make_unique<cli::Command>("tenants [USER_ID]", "List tenants for a user");
  cmd->needsLogin = true;
  shared::PrintsRecords(*cmd, shared::TenantRecords(), shared::Answers::Listing, listTenants);
  return cmd;
}

}  // namespace kesu::cmd::list
