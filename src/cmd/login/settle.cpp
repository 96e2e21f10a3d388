// The pre-run step of login. The order matters: the environment is settled
// and (with reset) its profile cleared before the scope and role checks, so a
// refused reset login has still reset; the stored scope and role are read
// after that, so a reset login falls back to the defaults.
#include <algorithm>
#include <cctype>

#include "cmd/login/options.hpp"
#include "config/config.hpp"
#include "hub/text.hpp"

namespace kesu::cmd::login {
namespace {

// The stored access level's role for a login without role flags; the
// operator's role is not carried over.
struct StoredRole {
  const char* accessLevel;
  const char* role;
};
constexpr StoredRole kStoredRoles[] = {{"Admin", "Admin"}, {"Editor", "Editor"}, {"", "Editor"}};

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool knownEnvironment(const std::string& name) {
  const std::string key = lower(name);
  return key == "prod" || key == "dev" || key == "production" || key == "development";
}

cli::Refusal refuse(std::string line) { return cli::Refusal{std::move(line)}; }

}  // namespace

std::expected<LoginOptions, cli::Refusal> SettleLoginOptions(const cli::FlagSet& flags) {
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
  if (options.kesuadmin && !hub::CheckValidGuid(options.kesuid, "kesuid").empty()) {
    return std::unexpected(refuse("Invalid kesuid"));
  }

  if (options.environment.empty() && config::CurrentEnv().empty()) options.environment = "production";
  if (lower(options.environment) == "prod") options.environment = "production";
  if (lower(options.environment) == "dev") options.environment = "development";
  if (options.environment.empty()) {
    options.environment = config::CurrentEnv();
    options.profileReady = !options.reset;
  }
  if (options.reset) config::ResetConfigEnv(options.environment);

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

}  // namespace kesu::cmd::login
