// The pre-run step's order matters: the environment is settled and (with
// reset) its profile cleared before the scope and role checks, so a refused
// reset login has still reset; the stored scope and role are read after that,
// so a reset login falls back to the defaults.
#include "cmd/login/login.hpp"

#include <memory>
#include <optional>
#include <ostream>

#include "cmd/commands.hpp"
#include "cmd/login/device_flow.hpp"
#include "cmd/login/guid.hpp"
#include "cmd/login/hub_token.hpp"
#include "cmd/login/records.hpp"
#include "cmd/shared/config_write.hpp"
#include "config/tokens.hpp"
#include "hub/escape.hpp"
#include "hub/records.hpp"
#include "hub/request.hpp"
#include "util/ascii.hpp"

namespace kesu::cmd {
namespace login {
namespace {

// The stored access level's role for a login without role flags; the
// operator's role is not carried over.
struct StoredRole {
  // Compared exactly, letter case included, with the profile's stored "accesslevel".
  const char* accessLevel;
  const char* role;
};
// The empty row covers a profile with no access level stored. A level without a row, such as
// "Viewer" or "KesuAdmin", falls to the "Viewer" that SettleLoginOptions sets before its search.
constexpr StoredRole kStoredRoles[] = {{"Admin", "Admin"}, {"Editor", "Editor"}, {"", "Editor"}};

bool knownEnvironment(const std::string& name) {
  const std::string key = util::AsciiLower(name);
  return key == "prod" || key == "dev" || key == "production" || key == "development";
}

cli::Refusal refuse(std::string line) { return cli::Refusal{std::move(line)}; }

// Fetches the details of `profile.env` (hub, identity provider, client
// identifier) into the store, not yet the file, and makes it the current
// environment.
Step<> fetchEnvironmentDetails(const EnvProfile& profile) {
  auto answer = hub::Request({
      .address = config::EnvironmentService().value_or(std::string(kEnvironmentServiceAddress)) +
                 "/api/environment?environment=" + hub::QueryEscape(profile.env),
      .headers = hub::kCacheControl | hub::kContentType,
  });
  if (!answer) return std::unexpected(answer.error().Message());
  // The status is not looked at: an error answer that still decodes leaves
  // empty endpoints, and the requests that follow fail on their own.
  auto details = hub::DecodeJson<envConfig>(answer->body);
  if (!details) return std::unexpected("Error getting configuration.");
  // Reached only once the answer has decoded, so a failed request or an undecodable body leaves
  // the current environment and the stored endpoints as they were.
  profile.MakeCurrent();
  profile.Set("authdomain", details->AuthDomain);
  profile.Set("authclientid", details->ClientID);
  profile.Set("serverurl", details->ServerURL);
  return {};
}

Step<> login(LoginOptions& options, cli::Io& io, bool& exitOne) {
  const EnvProfile profile{options.environment};
  if (!config::CheckConfigExists(profile.env) || options.reset) {
    shared::ReportConfigWrite(io.err, config::SetDefaultConfigEnv(profile.env));
  } else {
    options.profileReady = true;
  }
  // A profile left without endpoints by a failed first login is not ready.
  for (const char* key : {"serverurl", "authdomain", "authclientid"}) {
    if (profile.Get(key).empty()) options.profileReady = false;
  }
  if (!options.profileReady) {
    if (auto fetched = fetchEnvironmentDetails(profile); !fetched) return fetched;
  }
  const LoginContext context{options, profile, io, &exitOne};
  auto authorize = NeedsDeviceAuthorization(context);
  if (!authorize) return context.Fail(authorize.error());
  if (*authorize) {
    if (auto authorized = RunDeviceAuthorization(context); !authorized) return authorized;
    // The identity token could not be stored: nothing is to be asked with it.
    if (exitOne) return std::unexpected(std::string());
  }
  if (options.kesuadmin) return LoginAsOperator(context);
  if (options.scope == Scope::Account) return LoginToAccount(context);
  return LoginToTenant(context);
}

}  // namespace

// A write failure is reported on `err` and not returned, so it does not end the login.
void LoginContext::Save() const { shared::ReportConfigWrite(io.err, config::Save()); }

std::unexpected<std::string> LoginContext::Fail(std::string lines) const {
  if (exitOne != nullptr) *exitOne = true;
  return std::unexpected(std::move(lines));
}

std::expected<std::string, std::string> LoginContext::IdToken() const {
  return config::ReadToken(profile.env, "idtoken");
}

std::expected<void, std::string> LoginContext::StoreToken(const std::string& key, const std::string& value) const {
  return config::StoreToken(profile.env, key, value);
}

std::expected<bool, std::string> NeedsDeviceAuthorization(const LoginContext& login) {
  if (login.profile.GetInt("idtokenexpiry") < cli::NowSeconds(login.io.clock)) return true;
  if (config::TokenStorageOf(login.profile.env) != config::TokenStorage::Keyring) return false;
  auto token = login.IdToken();
  if (token) return token->empty();
  // Leaving a keyring that cannot be read: a fresh identity token goes to the file.
  if (config::WantedTokenStorage().value_or(config::TokenStorage::Keyring) == config::TokenStorage::File) return true;
  return std::unexpected(token.error());
}

std::expected<LoginOptions, cli::Refusal> SettleLoginOptions(const cli::FlagSet& flags, std::ostream& err) {
  LoginOptions options;
  options.environment = flags.GetText("environment");
  options.kesuid = flags.GetText("kesuid");
  options.nobrowser = flags.GetBool("nobrowser");
  options.reset = flags.GetBool("reset");
  options.kesuadmin = flags.GetBool("kesuadmin");
  bool tenantscope = flags.GetBool("tenantscope");
  bool accountscope = flags.GetBool("accountscope");

  if (!options.environment.empty() && !knownEnvironment(options.environment)) {
    return std::unexpected(refuse("Invalid environment value must be prod, production, dev, or development."));
  }
  if (options.kesuadmin && !CheckValidGuid(options.kesuid, "kesuid").empty()) {
    return std::unexpected(refuse("Invalid kesuid"));
  }
  // A choice named on the command line: before the reset, so that a refusal changes nothing.
  for (const char* name : {"account", "tenant"}) {
    if (flags.Changed(name) && flags.GetText(name).empty()) {
      return std::unexpected(refuse(std::string("--") + name + " needs a name or an identifier"));
    }
  }
  options.account = flags.GetText("account");
  options.tenant = flags.GetText("tenant");
  if (options.kesuadmin && (!options.account.empty() || !options.tenant.empty())) {
    return std::unexpected(refuse("--account and --tenant cannot be used with --kesuadmin"));
  }
  // --tenant asks for tenant scope, --account alone for account scope.
  if (!options.tenant.empty()) {
    tenantscope = true;
  } else if (!options.account.empty() && !tenantscope) {
    accountscope = true;
  }

  if (options.environment.empty() && config::CurrentEnv().empty()) options.environment = "production";
  if (util::AsciiLower(options.environment) == "prod") options.environment = "production";
  if (util::AsciiLower(options.environment) == "dev") options.environment = "development";
  if (options.environment.empty()) {
    options.environment = config::CurrentEnv();
    options.profileReady = !options.reset;
  }
  // Before anything is asked: a login must be able to store its tokens.
  if (auto storage = config::WantedTokenStorage(); !storage) return std::unexpected(refuse(storage.error()));
  if (options.reset) {
    shared::ReportConfigWrite(err, config::ResetConfigEnv(options.environment));
  }

  if (tenantscope && accountscope) return std::unexpected(refuse("Cannot set both tenant and account scope"));
  if (options.kesuadmin && !tenantscope && !accountscope) {
    return std::unexpected(refuse("Must set scope(account or tenant) when using kesuadmin role."));
  }
  const int roles = flags.GetBool("admin") + flags.GetBool("editor") + flags.GetBool("viewer") + options.kesuadmin;
  if (roles > 1) return std::unexpected(refuse("Cannot set multiple roles"));

  if (!tenantscope && !accountscope) {
    accountscope = config::GetEnvString(options.environment, "scope") == "account";
  }
  options.scope = accountscope ? Scope::Account : Scope::Tenant;

  if (flags.GetBool("admin")) {
    options.role = "Admin";
  } else if (flags.GetBool("editor")) {
    options.role = "Editor";
  } else if (flags.GetBool("viewer")) {
    options.role = "Viewer";
  } else if (options.kesuadmin) {
    options.role = "KesuAdmin";
  } else {
    options.role = "Viewer";
    const std::string stored = config::GetEnvString(options.environment, "accesslevel");
    for (const auto& row : kStoredRoles) {
      if (stored == row.accessLevel) options.role = row.role;
    }
  }
  return options;
}

int RunLogin(LoginOptions options, cli::Io& io) {
  bool exitOne = false;
  auto done = login(options, io, exitOne);
  if (!done && !done.error().empty()) io.out << done.error() << '\n';
  if (exitOne) return 1;
  return cli::ReportedStatus(done.has_value());
}

}  // namespace login

namespace {

// `isText` decides whether newLoginCommand registers a text flag, empty by default, or a boolean
// one, false by default.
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
    {"account", 0, true, "Account to log in to, by name or identifier, without a prompt"},
    {"tenant", 0, true, "Tenant to log in to, by name or identifier, without a prompt (tenant scope)"},
};

// Names only the first extra argument: `login foo bar` reports "foo".
std::optional<std::string> noPositionalArguments(const cli::Command&, const cli::Args& args) {
  if (args.empty()) return std::nullopt;
  return "unexpected arguments: " + args.front();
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
    auto options = login::SettleLoginOptions(self.flags, self.Io().err);
    if (!options) return options.error();
    *settled = std::move(*options);
    return std::nullopt;
  };
  cmd->usesNetwork = true;
  cmd->run = [settled](cli::Command& self, const cli::Args&) {
    if (!*settled) return 1;
    return login::RunLogin(**settled, self.Io());
  };
  return cmd;
}

}  // namespace kesu::cmd
