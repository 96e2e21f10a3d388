// The operator names the account or tenant by its identifier: nothing is
// listed or asked, and the names stored by an earlier login stay as they are.
#include <iostream>

#include "cmd/login/device_authorization.hpp"
#include "cmd/login/hub_token.hpp"
#include "cmd/login/scope_login.hpp"

namespace kesu::cmd::login {

bool GetKesuAdminToken(LoginContext& login) {
  const EnvProfile& profile = login.profile;
  // Only when the login's own device authorization left no fresh identity token.
  if (profile.GetInt("idtokenexpiry") < NowSeconds(login.io.clock)) {
    if (!RunDeviceAuthorization(login)) return false;
  }
  const std::string& kesuid = login.options.kesuid;
  auto token = ExchangeHubToken(profile, "/kesuadmin", kesuid, "KesuAdmin");
  if (!token) return false;
  const bool account = login.options.scope == Scope::Account;
  const std::string scope = account ? "account" : "tenant";
  SetHubToken(profile, token->token, token->expiry, scope, "KesuAdmin");
  profile.Set(account ? "accountid" : "tenantid", kesuid);
  config::Save();
  std::cout << "\nSuccessfully logged into Kesu Hub API with scope: " << scope << " with access level: KesuAdmin\n";
  return true;
}

}  // namespace kesu::cmd::login
