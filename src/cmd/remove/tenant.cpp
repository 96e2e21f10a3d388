/*
 * Removes a tenant from an account by identifier: a pre-run check, one DELETE, and a printed
 * outcome that becomes the exit status.
 */
#include "auth/auth.hpp"
#include "cmd/answer.hpp"
#include "cmd/commands.hpp"
#include "config/config.hpp"
#include "hub/escape.hpp"
#include "hub/request.hpp"

namespace kesu::cmd::remove {
namespace {

std::optional<cli::Refusal> checkTenantArgs(cli::Command&, const cli::Args& args) {
  // The login comes first, so a logged-out user hears about that before the arguments are judged.
  if (auto refusal = auth::LoginCheck()) return refusal;
  if (args.size() != 1) return cli::Refusal{"tenant id is required"};
  return std::nullopt;
}

// Removes at once, without asking.
int removeTenant(cli::Command&, const cli::Args& args) {
  const std::string& tenant = args.front();
  // Used for the messages only; the request does not name the account.
  const std::string account = config::Profile("accountname");

  // The identifier is a query value here, so an id such as "a&b" must be escaped or its tail would
  // start another parameter.
  auto answer = hub::Request(hub::HttpVerb::Delete, "/api/accounts/tenant?tenant_id=" + hub::QueryEscape(tenant));
  return cli::ReportedStatus(PrintAnswer(answer,
              {
                  {200, "'" + tenant + "' removed from account: '" + account + "' successfully", Body::Json},
                  {kOtherStatus,
                   "Remove tenant: '" + tenant + "' from account: '" + account + "' failed with error: ", Body::Inline},
              }));
}

}  // namespace

CommandPtr newTenantCommand() {
  auto cmd = std::make_unique<cli::Command>("tenant [TENANT_ID]", "Remove a tenant from an account");
  cmd->preRun = checkTenantArgs;
  cmd->run = removeTenant;
  return cmd;
}

}  // namespace kesu::cmd::remove
