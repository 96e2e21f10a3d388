/*
 * Shows the signup record the hub holds for one user. checkSignupArgs refuses a run without login
 * or argument, then showSignup puts the first argument into the request path and prints the reply
 * as JSON, or a line naming the user and tenant for other statuses.
 */
#include "auth/auth.hpp"
#include "cmd/answer.hpp"
#include "cmd/commands.hpp"
#include "config/config.hpp"
#include "hub/escape.hpp"
#include "hub/request.hpp"

namespace kesu::cmd::show {
namespace {

std::optional<cli::Refusal> checkSignupArgs(cli::Command&, const cli::Args& args) {
  if (auto refusal = auth::LoginCheck()) return refusal;
  if (args.empty()) return cli::Refusal{"auth0 user id or email address is required"};
  return std::nullopt;
}

// The first argument is a user identifier or an e-mail address; further ones are ignored.
int showSignup(cli::Command&, const cli::Args& args) {
  // Needs checkSignupArgs to have run, since front() on an empty list is undefined.
  const std::string& user = args.front();
  return cli::ReportedStatus(PrintAnswer(hub::Request(hub::HttpVerb::Get, "/api/users/" + hub::PathEscape(user) + "/signup",
                           hub::kCacheControl | hub::kAuthorization),
              {
                  {200, "", Body::Json},
                  {kOtherStatus, "User:  " + user + "  not found in tenant " + config::Profile("tenantid")},
              }));
}

}  // namespace

CommandPtr newSignupCommand() {
  auto cmd = std::make_unique<cli::Command>("signup", "look up user in signups table");
  cmd->preRun = checkSignupArgs;
  cmd->run = showSignup;
  return cmd;
}

}  // namespace kesu::cmd::show
