#include <string>

#include "cmd/commands.hpp"
#include "cmd/list/accounts.hpp"
#include "cmd/shared/record_output.hpp"
#include "hub/request.hpp"

namespace kesu::cmd::list {
namespace {

// The plain listing asks for every account. Paging goes to the hub only when
// the user asked for it, in the hub's usual index/pageSize form.
std::string allAccountsPath(const cli::FlagSet& flags) {
  std::string path = "/api/accounts/";
  if (flags.Changed("index") || flags.Changed("page_size")) {
    path +=
        "?index=" + std::to_string(flags.GetInt("index")) + "&pageSize=" + std::to_string(flags.GetInt("page_size"));
  }
  return path;
}

int listAllAccounts(cli::Command& self, const cli::Args&, const cli::RecordOutput& records) {
  std::ostream& out = self.Io().out;
  return cli::ReportedStatus(cli::PrintAnswer(out, hub::Request({.method = "GET", .path = allAccountsPath(self.flags)}),
                                              accountListingRules(), nullptr, &records));
}

}  // namespace

CommandPtr newAllAccountsCommand() {
  auto cmd = std::make_unique<cli::Command>("allaccounts", "List all accounts in hub");
  cmd->longHelp = "List all accounts in the Kesu Hub. This command is only available to Kesu Admins.";
  cmd->flags.Int("index", 'i', 1, "Start index for the group list");
  cmd->flags.Int("page_size", 'p', 20, "Total items returned list of groups");
  cmd->needsLogin = true;
  shared::PrintsRecords(*cmd, shared::AccountRecords(), shared::Answers::Listing, listAllAccounts);
  return cmd;
}

}  // namespace kesu::cmd::list
