/*
 * Takes a tenant-scope login from the choice of account to a stored hub token. The steps hand
 * their results on through the profile: the selections write the account and tenant there, and the
 * exchange reads the tenant id back, so their order is fixed.
 */
#include <iostream>

#include "cmd/login/hub_token.hpp"
#include "cmd/login/scope_login.hpp"
#include "cmd/login/selection.hpp"
#include "hub/text.hpp"

namespace kesu::cmd::login {

bool setTenant(LoginContext& login) {
  const EnvProfile& profile = login.profile;
  // A reset login asks for the account even when the profile still names one.
  if (profile.Get("accountid").empty() || login.options.reset) {
    if (!SelectAccount(login, true)) return false;
  }
  if (!SelectTenant(login)) return false;

  auto token = ExchangeHubToken(profile, "/tenant", profile.Get("tenantid"), login.options.role);
  if (!token) {
    // A refused exchange still keeps the account and tenant chosen above.
    if (token.error() == ExchangeFailure::Refused) config::Save();
    return false;
  }
  SetHubToken(profile, token->token, token->expiry, "tenant", login.options.role);
  config::Save();
  std::cout << "Successfully logged into Kesu Hub API with scope: tenant, access level: " << login.options.role
            << ", account: " << hub::ShownOnTerminal(profile.Get("accountname"))
            << ", tenant: " << hub::ShownOnTerminal(profile.Get("tenantname")) << '\n';
  return true;
}

}  // namespace kesu::cmd::login
