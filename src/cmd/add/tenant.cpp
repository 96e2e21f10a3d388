#include "cli/answer.hpp"
#include "cmd/commands.hpp"
#include "config/config.hpp"
#include "hub/records.hpp"
#include "hub/request.hpp"
#include "model/account_records.hpp"

namespace kesu::cmd::add {
namespace {

// The tenant joins the account of the access token; only 201 is success.
int addTenant(cli::Command& self, const cli::Args&) {
  std::ostream& out = self.Io().out;
  const model::TenantAddObject tenant{.TenantName = self.flags.GetText("name"),
                                      .Description = self.flags.GetText("description")};
  const std::string account = config::Profile("accountname");

  auto answer = hub::Request({.method = "POST",
                              .path = "/api/accounts/tenant",
                              .headers = hub::kHubHeaderSet,
                              .body = hub::EncodeJson(tenant)});
  return cli::ReportedStatus(cli::PrintAnswer(
      out, answer,
      {
          {201, "'" + tenant.TenantName + "' added to account: '" + account + "' successfully", cli::Body::Json},
          {cli::kOtherStatus,
           "Add tenant: '" + tenant.TenantName + "' to account: '" + account + "' failed with error: ",
           cli::Body::Inline},
      }));
}

}  // namespace

CommandPtr newTenantCommand() {
  auto cmd = std::make_unique<cli::Command>("tenant", "Add a tenant to an account");
  // Checked by the command layer after the pre-run step, so after the login check.
  cmd->flags.Text("name", 'n', "", "Name of the tenant").required = true;
  cmd->flags.Text("description", 'd', "", "Description of the tenant");
  cmd->needsLogin = true;
  cmd->run = addTenant;
  return cmd;
}

}  // namespace kesu::cmd::add
