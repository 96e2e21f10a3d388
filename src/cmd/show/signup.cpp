/*
 * Looks up one user's signup record with a single GET to the hub and prints the JSON reply. The
 * argument check is installed as the pre-run step, and the handler relies on it, since it takes
 * the first argument without testing for one. The hub's answer passes through a table of status
 * rules, which also settles the exit status.
 */
#include "cli/answer.hpp"
#include "cmd/commands.hpp"
#include "cmd/shared/record_output.hpp"
#include "config/config.hpp"
#include "hub/escape.hpp"
#include "hub/request.hpp"

namespace kesu::cmd::show {
namespace {

std::optional<cli::Refusal> checkSignupArgs(cli::Command&, const cli::Args& args) {
  if (args.empty()) return cli::Refusal{"auth0 user id or email address is required"};
  return std::nullopt;
}

// The first argument is a user identifier or an e-mail address; further ones are ignored.
int showSignup(cli::Command& self, const cli::Args& args, const cli::RecordOutput& records) {
  std::ostream& out = self.Io().out;
  const std::string& user = args.front();
  // A 404 has no rule of its own: kOtherStatus gives the not-found line for whatever is not 200.
  return cli::ReportedStatus(cli::PrintAnswer(
      out,
      hub::Request({.method = "GET",
                    .path = "/api/users/" + hub::PathEscape(user) + "/signup",
                    .headers = hub::kCacheControl | hub::kAuthorization}),
      {
          {200, "", cli::Body::Json},
          {cli::kOtherStatus, "User:  " + user + "  not found in tenant " + config::Profile("tenantid")},
      },
      nullptr, &records));
}

}  // namespace

CommandPtr newSignupCommand() {
  auto cmd = std::make_unique<cli::Command>("signup", "look up user in signups table");
  cmd->needsLogin = true;
  cmd->preRun = checkSignupArgs;
  shared::PrintsRecords(*cmd, shared::HubLayout(), shared::Answers::Record, showSignup);
  return cmd;
}

}  // namespace kesu::cmd::show
