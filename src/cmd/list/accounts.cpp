/*
 * Lists the accounts of one user, with the login check run ahead of the request. The user's id
 * becomes part of the hub path, and the printed outcome decides the exit status.
 */
#include "cmd/list/accounts.hpp"

#include "auth/auth.hpp"
#include "cmd/answer.hpp"
#include "cmd/commands.hpp"
#include "config/config.hpp"
#include "hub/escape.hpp"
#include "hub/request.hpp"

namespace kesu::cmd::list {

// The first text is printed for a 404. The second is compared exactly with a non-JSON body, so its
// spelling must stay as the hub sends it.
StatusRules accountListingRules() { return ListingRules("No accounts Found.", "No accounts found"); }

namespace {

// The first argument names the user; further ones are ignored.
int listAccounts(cli::Command&, const cli::Args& args) {
  // Without an argument the profile's own userid is used.
  const std::string user = args.empty() ? config::Profile("userid") : args.front();
  return cli::ReportedStatus(PrintAnswer(hub::Request(hub::HttpVerb::Get, "/api/users/" + hub::PathEscape(user) + "/accounts"),
              accountListingRules()));
}

}  // namespace

CommandPtr newAccountsCommand() {
  auto cmd = std::make_unique<cli::Command>("accounts [USER_ID]", "List accounts for user");
  cmd->preRun = [](cli::Command&, const cli::Args&) { return auth::LoginCheck(); };
  cmd->run = listAccounts;
  return cmd;
}

}  // namespace kesu::cmd::list
