// `kesu login`: settles the environment, scope and role (pre-run step), makes
// sure the environment's profile exists and holds its endpoints, runs the
// device authorization when the identity token has expired, then obtains the
// hub token for an account, a tenant or the operator's role.
#include <memory>
#include <optional>

#include "cmd/commands.hpp"
#include "cmd/login/context.hpp"
#include "cmd/login/device_authorization.hpp"
#include "cmd/login/environment.hpp"
#include "cmd/login/options.hpp"
#include "cmd/login/scope_login.hpp"

namespace kesu::cmd {
namespace {

struct FlagRow {
  const char* name;
  char shorthand;
  bool isText;
  const char* help;
};

constexpr FlagRow kLoginFlags[] = {
    {"environment", 'e', true, "Kesu environment to use"},
    {"kesuid", 'z', true, "resource id for the kesu admin token"},
    {"nobrowser", 'n', false, "Do not open browser for authentication"},
    {"reset", 'r', false, "Reset the environment and login with full configuration flow"},
    {"tenantscope", 't', false, "Set tenant scope"},
    {"accountscope", 'a', false, "Set account scope"},
    {"kesuadmin", 'y', false, "Set kesu admin role"},
    {"admin", 'm', false, "Set admin role"},
    {"editor", 'd', false, "Set editor role"},
    {"viewer", 'i', false, "Set viewer role"},
};

std::optional<std::string> noPositionalArguments(const cli::Command&, const cli::Args& args) {
  if (args.empty()) return std::nullopt;
  return "unexpected arguments: " + args.front();
}

int runLogin(login::LoginOptions options, login::LoginIo io) {
  const login::EnvProfile profile{options.environment};
  if (!config::CheckConfigExists(profile.env) || options.reset) {
    config::SetDefaultConfigEnv(profile.env);
  } else {
    options.profileReady = true;
  }
  // A profile left without endpoints by a failed first login is not ready.
  for (const char* key : {"serverurl", "authdomain", "authclientid"}) {
    if (profile.Get(key).empty()) options.profileReady = false;
  }
  if (!options.profileReady && !login::FetchEnvironmentDetails(profile)) return cli::kReportedFailure;

  login::LoginContext context{options, profile, io};
  if (profile.GetInt("idtokenexpiry") < login::NowSeconds(io.clock)) {
    if (!login::RunDeviceAuthorization(context)) return cli::kReportedFailure;
  }
  if (options.kesuadmin) return cli::ReportedStatus(login::GetKesuAdminToken(context));
  if (options.scope == login::Scope::Account) return cli::ReportedStatus(login::setAccount(context));
  return cli::ReportedStatus(login::setTenant(context));
}

}  // namespace

CommandPtr newLoginCommand() {
  auto cmd = std::make_unique<cli::Command>("login", "Login to the Kesu Orchestration Hub.");
  for (const auto& row : kLoginFlags) {
    if (row.isText) {
      cmd->flags.Text(row.name, row.shorthand, "", row.help);
    } else {
      cmd->flags.Bool(row.name, row.shorthand, false, row.help);
    }
  }
  cmd->flags.Find("environment")
      ->Completes(cli::CompleteValues({"prod\tproduction", "production", "dev\tdevelopment", "development"}));
  cmd->argCheck = noPositionalArguments;
  cmd->completeArgs = cli::CompleteNothing();

  // What the pre-run step settled, for the run step.
  auto settled = std::make_shared<std::optional<login::LoginOptions>>();
  cmd->preRun = [settled](cli::Command& self, const cli::Args&) -> std::optional<cli::Refusal> {
    auto options = login::SettleLoginOptions(self.flags);
    if (!options) return options.error();
    *settled = std::move(*options);
    return std::nullopt;
  };
  cmd->run = [settled](cli::Command&, const cli::Args&) {
    if (!*settled) return 1;
    return runLogin(**settled, login::LoginIo{login::SystemClock(), login::StandardInput(), login::DesktopBrowser()});
  };
  return cmd;
}

}  // namespace kesu::cmd
