/*
 * Builds the tenants command, which asks the hub with one GET for the tenants a user can reach
 * under the stored account. The login check is attached as the step before the run, and
 * PrintAnswer turns the reply into output by its status.
 */
#include "auth/auth.hpp"
#include "cmd/answer.hpp"
#include "cmd/commands.hpp"
#include "config/config.hpp"
#include "hub/escape.hpp"
#include "hub/request.hpp"
#include "hub/text.hpp"

namespace kesu::cmd::list {
namespace {

// The tenants of the stored account that the user (first argument, else the
// logged-in user) can see.
int listTenants(cli::Command&, const cli::Args& args) {
  const std::string user = args.empty() ? config::Profile("userid") : args.front();
  // The user stands in a path segment and the account in a query value, so each takes its own
  // escaping; swapping them could change the address.
  const std::string path =
      "/api/users/" + hub::PathEscape(user) + "/tenants?account_id=" + hub::QueryEscape(config::Profile("accountid"));

  auto answer = hub::Request(hub::HttpVerb::Get, path, hub::kCacheControl | hub::kAuthorization);
  // A 200 prints the heading and then the JSON body; other statuses print the error text with the
  // status line.
  return cli::ReportedStatus(PrintAnswer(
      answer,
      {
          {200,
           "Showing available tenants for account: " + hub::ShownOnTerminal(config::Profile("accountname")) +
               " for user: " + user,
           Body::Json},
          {kOtherStatus, "Error listing tenants: ", Body::StatusLine},
      }));
}

}  // namespace

CommandPtr newTenantsCommand() {
  auto cmd = std::make_unique<cli::Command>("tenants [USER_ID]", "List tenants for a user");
  cmd->preRun = [](cli::Command&, const cli::Args&) { return auth::LoginCheck(); };
  cmd->run = listTenants;
  return cmd;
}

}  // namespace kesu::cmd::list
