/*
 * Registers a new user by posting the values of the command's flags to the hub as one JSON object.
 * The pre-run check refuses empty required flags, so the handler copies them into the record
 * without testing again. The hub's status then selects the line to print and the exit status.
 */
#include "cli/answer.hpp"
#include "cmd/commands.hpp"
#include "hub/records.hpp"
#include "hub/request.hpp"
#include "model/account_records.hpp"

namespace kesu::cmd {
namespace {

// The operator's own token signs the new user up; no login check runs.
std::optional<cli::Refusal> checkSignupFlags(cli::Command& self, const cli::Args&) {
  // The phone is left out of this list because it is optional. The first empty flag ends the loop,
  // and the refusal names all three whichever one it was.
  for (const char* flag : {"email", "first", "last"}) {
    if (self.flags.GetText(flag).empty()) return cli::Refusal{"All values required for flags: email, first, and last"};
  }
  return std::nullopt;
}

int signup(cli::Command& self, const cli::Args&) {
  std::ostream& out = self.Io().out;
  const model::UserSignup user{.Email = self.flags.GetText("email"),
                               .FirstName = self.flags.GetText("first"),
                               .LastName = self.flags.GetText("last"),
                               .Phone = self.flags.GetText("phone"),
                               .SignUpOnly = self.flags.GetBool("signuponly")};

  auto answer = hub::Request(
      {.method = "POST", .path = "/api/users/signup", .headers = hub::kHubHeaderSet, .body = hub::EncodeJson(user)});
  // A 409 shows the hub's own text, with a fixed line in reserve for a body that arrives cut
  // short. A 400 puts a prefix before the body, and the last rule hides the body altogether.
  return cli::ReportedStatus(
      cli::PrintAnswer(out, answer,
                       {
                           {200,
                            "You have been signed up with the Kesu Hub! You will receive an email to reset your "
                            "password before you can access the hub."},
                           // An existing signup: the hub's text says why.
                           cli::StatusRule(409, "", cli::Body::Text).WhenCutShort("Error converting message body."),
                           {400, "Error signing up with the Kesu Hub: ", cli::Body::Inline},
                           {cli::kOtherStatus, "Error signing up with the Kesu Hub."},
                       }));
}

}  // namespace

CommandPtr newSignupCommand() {
  auto cmd = std::make_unique<cli::Command>("signup", "Signup with the Kesu Hub");
  cmd->flags.Text("email", 'e', "", "Email address of the new user");
  cmd->flags.Text("first", 'f', "", "First Name");
  cmd->flags.Text("last", 'l', "", "Last Name");
  cmd->flags.Text("phone", 'p', "", "Phone(Optional)");
  // On by default: leaving the flag out still sends true, and false has to be given explicitly.
  cmd->flags.Bool("signuponly", 's', true, "Sign up only (no account and tenant creation)");
  cmd->preRun = checkSignupFlags;
  cmd->usesNetwork = true;
  cmd->run = signup;
  return cmd;
}

}  // namespace kesu::cmd
