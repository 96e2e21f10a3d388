/*
 * Adds a user to the current account or tenant through the hub. The access flags are reduced to
 * one level, the scope decides which path receives the record, and PrintAnswer turns the outcome
 * into a line and a success value for the exit status.
 */
#include <array>
#include <utility>

#include "auth/auth.hpp"
#include "cmd/answer.hpp"
#include "cmd/commands.hpp"
#include "cmd/scope.hpp"
#include "config/config.hpp"
#include "hub/records.hpp"
#include "hub/request.hpp"
#include "model/account_records.hpp"

namespace kesu::cmd::add {
namespace {

// Flag -> access level, highest first: the first flag given wins.
constexpr std::array<std::pair<const char*, const char*>, 3> kAccessLevels{{
    {"admin", "Admin"},
    {"editor", "Editor"},
    {"viewer", "Viewer"},
}};

// Table order decides, not the order on the command line: --viewer --admin gives "Admin". With
// none of the flags the level is empty, and the record is sent with that empty value.
std::string accessLevel(const cli::FlagSet& flags) {
  for (const auto& [flag, level] : kAccessLevels) {
    if (flags.GetBool(flag)) return level;
  }
  return "";
}

int addUser(cli::Command& self, const cli::Args&) {
  const model::UserAddObject user{.UserId = self.flags.GetText("user_id"), .AccessLevel = accessLevel(self.flags)};
  const std::string path = tenantScope() ? "/api/users/tenant" : "/api/users/account";
  // The success line names the account only for the "account" scope.
  const std::string target = config::Profile("scope") == "account"
                                 ? " added to account: " + config::Profile("accountname")
                                 : " added to tenant: " + config::Profile("tenantname");

  auto answer = hub::Request(hub::HttpVerb::Post, path, hub::kAuthorization | hub::kContentType, hub::EncodeJson(user));
  // Only 200 is a success here, since the table names it. The last argument builds the line for a
  // request that got no answer; other request errors print their own message.
  return cli::ReportedStatus(PrintAnswer(answer,
              {
                  {200, "User " + user.UserId + target + " successfully."},
                  {kOtherStatus, "Error adding user to account: " + user.UserId},
              },
              [&](std::string_view reason) { return "Error adding user " + user.UserId + ": " + std::string(reason); }));
}

}  // namespace

// The three access flags are independent switches, so the parser accepts several at once and
// accessLevel settles the conflict. Their names must match those in kAccessLevels, which are
// looked up as strings.
CommandPtr newUserCommand() {
  auto cmd = std::make_unique<cli::Command>("user", "Add a user to an account or tenant");
  cmd->longHelp = "Requires Admin level access to the account or tenant.";
  cmd->flags.Bool("admin", 'a', false, "User admin access");
  cmd->flags.Bool("editor", 'e', false, "User editor access");
  cmd->flags.Bool("viewer", 'v', false, "User viewer access");
  cmd->flags.Text("user_id", 'u', "", "User ID");
  cmd->preRun = [](cli::Command&, const cli::Args&) { return auth::LoginCheck(); };
  cmd->run = addUser;
  return cmd;
}

}  // namespace kesu::cmd::add
