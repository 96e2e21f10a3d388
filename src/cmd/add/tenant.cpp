#include "auth/auth.hpp"
#include "cmd/answer.hpp"
#include "cmd/commands.hpp"
#include "config/config.hpp"
#include "hub/records.hpp"
#include "hub/request.hpp"
#include "model/account_records.hpp"

namespace kesu::cmd::add {
namespace {

// The tenant joins the account of the access token; only 201 is success.
int addTenant(cli::Command& self, const cli::Args&) {
  const model::TenantAddObject tenant{.TenantName = self.flags.GetText("name"),
                                      .Description = self.flags.GetText("description")};
  const std::string account = config::Profile("accountname");

  auto answer = hub::Request(hub::HttpVerb::Post, "/api/accounts/tenant", hub::kHubHeaderSet, hub::EncodeJson(tenant));
  return cli::ReportedStatus(PrintAnswer(
      answer,
      {
          {201, "'" + tenant.TenantName + "' added to account: '" + account + "' successfully", Body::Json},
          {kOtherStatus,
           "Add tenant: '" + tenant.TenantName + "' to account: '" + account + "' failed with error: ", Body::Inline},
      }));
}

}  // namespace

CommandPtr newTenantCommand() {
  auto cmd = std::make_unique<cli::Command>("tenant", "Add a tenant to an account");
  // Checked by the command layer after the pre-run step, so after the login check.
  cmd->flags.Text("name", 'n', "", "Name of the tenant").required = true;
  cmd->flags.Text("description", 'd', "", "Description of the tenant");
  cmd->preRun = [](cli::Command&, const cli::Args&) { return auth::LoginCheck(); };
  cmd->run = addTenant;
  return cmd;
}

}  // namespace kesu::cmd::add
