/*
 * Shows the details of one user, the logged-in one unless the user_id flag names another. The
 * login check runs first; the configured scope then decides which hub path is asked.
 */
#include "auth/auth.hpp"
#include "cmd/answer.hpp"
#include "cmd/commands.hpp"
#include "cmd/scope.hpp"
#include "config/config.hpp"
#include "hub/escape.hpp"
#include "hub/request.hpp"

namespace kesu::cmd::show {
namespace {

int showUser(cli::Command& self, const cli::Args&) {
  std::string user = self.flags.GetText("user_id");
  if (user.empty()) user = config::Profile("userid");
  // For user u1 this gives /api/users/u1/detail in tenant scope and /api/accounts/u1/detail
  // otherwise. Escaping applies to the user text alone, so the slashes around it stay separators.
  const std::string path =
      std::string(tenantScope() ? "/api/users/" : "/api/accounts/") + hub::PathEscape(user) + "/detail";

  // The not-found line names the tenant whatever the scope.
  return cli::ReportedStatus(PrintAnswer(hub::Request(hub::HttpVerb::Get, path, hub::kCacheControl | hub::kAuthorization),
              {
                  {200, "", Body::Json},
                  {kOtherStatus, "User:  " + user + "  not found in tenant " + config::Profile("tenantid")},
              }));
}

}  // namespace

CommandPtr newUserCommand() {
  auto cmd = std::make_unique<cli::Command>("user", "show the details of a user");
  cmd->flags.Text("user_id", 'u', "", "User Id(use quotes with pipe)");
  cmd->preRun = [](cli::Command&, const cli::Args&) { return auth::LoginCheck(); };
  cmd->run = showUser;
  return cmd;
}

}  // namespace kesu::cmd::show
