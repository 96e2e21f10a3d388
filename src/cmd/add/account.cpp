/*
 * Creates an account on the hub from flag values. One table drives both ends: newAccountCommand
 * registers a text flag for each row, and addAccount later copies each flag into the record field
 * the row points to, posts the record as JSON and turns the printed answer into the exit status.
 */
#include <ostream>

#include "cli/answer.hpp"
#include "cmd/commands.hpp"
#include "hub/records.hpp"
#include "hub/request.hpp"
#include "model/account_records.hpp"

namespace kesu::cmd::add {
namespace {

struct AccountFlag {
  const char* name;
  char shorthand;
  const char* help;
  // Pointer to the member that receives the flag's text, so a new string field needs just a new
  // row.
  std::string model::AccountCreate::*field;
};

constexpr AccountFlag kAccountFlags[] = {
    {"name", 'n', "Account name", &model::AccountCreate::Name},
    {"description", 'd', "Account description", &model::AccountCreate::Description},
    {"street", 's', "Street", &model::AccountCreate::Street},
    {"city", 'c', "City", &model::AccountCreate::City},
    {"state", 't', "State", &model::AccountCreate::State},
    {"zip", 'z', "Zip", &model::AccountCreate::Zip},
    {"country", 'o', "Country", &model::AccountCreate::Country},
    {"phone", 'p', "Phone", &model::AccountCreate::Phone},
};

// No login check: an expired token reaches the hub, whose refusal is shown.
int addAccount(cli::Command& self, const cli::Args&) {
  std::ostream& out = self.Io().out;
  model::AccountCreate account;
  // No field is checked here: a flag left out enters the record as its empty default.
  for (const auto& flag : kAccountFlags) account.*flag.field = self.flags.GetText(flag.name);

  auto answer = hub::Request(
      {.method = "POST", .path = "/api/accounts", .headers = hub::kHubHeaderSet, .body = hub::EncodeJson(account)});
  // Status 200 selects the first text, other statuses the second.
  return cli::ReportedStatus(cli::PrintAnswer(
      out, answer,
      {
          {200, "Account: '" + account.Name + " added successfully", cli::Body::Json},
          {cli::kOtherStatus, "Add account '" + account.Name + "' failed with error: ", cli::Body::Inline},
      }));
}

}  // namespace

CommandPtr newAccountCommand() {
  auto cmd = std::make_unique<cli::Command>("account", "Add account to the Kesu Hub");
  for (const auto& flag : kAccountFlags) cmd->flags.Text(flag.name, flag.shorthand, "", flag.help);
  cmd->usesNetwork = true;
  cmd->run = addAccount;
  return cmd;
}

}  // namespace kesu::cmd::add
