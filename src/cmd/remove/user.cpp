#include "cli/answer.hpp"
#include "cmd/commands.hpp"
#include "cmd/shared/scope.hpp"
#include "config/config.hpp"
#include "hub/escape.hpp"
#include "hub/request.hpp"

namespace kesu::cmd::remove {
namespace {

int removeUser(cli::Command& self, const cli::Args&) {
  std::ostream& out = self.Io().out;
  const std::string user = self.flags.GetText("user_id");
  const bool tenant = shared::tenantScope();
  const std::string path =
      std::string(tenant ? "/api/users/tenant" : "/api/users/account") + "?user_id=" + hub::QueryEscape(user);
  const std::string removed = tenant ? " removed from tenant: " + config::Profile("tenantname")
                                     : " removed from account: " + config::Profile("accountname");

  return cli::ReportedStatus(cli::PrintAnswer(
      out, hub::Request({.method = "Delete", .path = path, .headers = hub::kAuthorization | hub::kContentType}),
      {
          {200, "User: " + user + removed},
          {cli::kOtherStatus, "Error removing user: " + user + " from: ", cli::Body::StatusLine},
      },
      [](std::string_view) { return std::string("Error calling API"); }));
}

// Without an identifier the request would remove nobody and be answered as
// done: refused before anything is sent, naming the flag.
std::optional<cli::Refusal> requireUserId(cli::Command& self, const cli::Args& args) {
  if (!self.flags.GetText("user_id").empty()) return std::nullopt;
  std::string line = "Please provide the ID of the user to remove with --user_id";
  if (!args.empty()) line += ": " + self.CommandPath() + " --user_id " + cli::ShellWord(args.front());
  return cli::Refusal{line};
}

}  // namespace

CommandPtr newUserCommand() {
  auto cmd = std::make_unique<cli::Command>("user", "remove a user from an account or tenant");
  cmd->flags.Text("user_id", 'u', "", "User ID");
  cmd->needsLogin = true;
  cmd->preRun = requireUserId;
  cmd->run = removeUser;
  return cmd;
}

}  // namespace kesu::cmd::remove
