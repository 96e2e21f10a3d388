#include "cmd/list/accounts.hpp"

#include "cli/answer.hpp"
#include "cmd/commands.hpp"
#include "cmd/shared/record_output.hpp"
#include "config/config.hpp"
#include "hub/escape.hpp"
#include "hub/request.hpp"

namespace kesu::cmd::list {

cli::StatusRules accountListingRules() { return cli::ListingRules("No accounts Found.", "No accounts found"); }

namespace {

// The first argument names the user; further ones are ignored.
int listAccounts(cli::Command& self, const cli::Args& args, const cli::RecordOutput& records) {
  const std::string user = args.empty() ? config::Profile("userid") : args.front();
  return cli::ReportedStatus(cli::PrintAnswer(
      self.Io().out, hub::Request({.method = "GET", .path = "/api/users/" + hub::PathEscape(user) + "/accounts"}),
      accountListingRules(), nullptr, &records));
}

}  // namespace

CommandPtr newAccountsCommand() {
  auto cmd = std::make_unique<cli::Command>("accounts [USER_ID]", "List accounts for user");
  cmd->needsLogin = true;
  shared::PrintsRecords(*cmd, shared::AccountRecords(), shared::Answers::Listing, listAccounts);
  return cmd;
}

}  // namespace kesu::cmd::list
