/*
 * Removes a user from either the current tenant or the current account. The scope is asked for
 * once and picks both the endpoint and the wording, so the message names the same kind of
 * container the request went to.
 */
#include "auth/auth.hpp"
#include "cmd/answer.hpp"
#include "cmd/commands.hpp"
#include "cmd/scope.hpp"
#include "config/config.hpp"
#include "hub/escape.hpp"
#include "hub/request.hpp"

namespace kesu::cmd::remove {
namespace {

// Positional arguments are ignored; the user comes from --user_id alone.
int removeUser(cli::Command& self, const cli::Args&) {
  const std::string user = self.flags.GetText("user_id");
  const bool tenant = tenantScope();
  const std::string path =
      std::string(tenant ? "/api/users/tenant" : "/api/users/account") + "?user_id=" + hub::QueryEscape(user);
  // With user u1 and tenant t1 the success line reads "User: u1 removed from tenant: t1".
  const std::string removed = tenant ? " removed from tenant: " + config::Profile("tenantname")
                                     : " removed from account: " + config::Profile("accountname");

  // The callback discards the text it is given and supplies a fixed line instead.
  return cli::ReportedStatus(PrintAnswer(hub::Request(hub::HttpVerb::Delete, path, hub::kAuthorization | hub::kContentType),
              {
                  {200, "User: " + user + removed},
                  {kOtherStatus, "Error removing user: " + user + " from: ", Body::StatusLine},
              },
              [](std::string_view) { return std::string("Error calling API"); }));
}

}  // namespace

CommandPtr newUserCommand() {
  auto cmd = std::make_unique<cli::Command>("user", "remove a user from an account or tenant");
  cmd->flags.Text("user_id", 'u', "", "User ID");
  cmd->preRun = [](cli::Command&, const cli::Args&) { return auth::LoginCheck(); };
  cmd->run = removeUser;
  return cmd;
}

}  // namespace kesu::cmd::remove
