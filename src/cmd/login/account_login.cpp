/*
 * Finishes a login at account scope: it makes sure an account is stored in the profile, exchanges
 * for a hub token with the chosen role, then stores and saves that token.
 */
#include <iostream>

#include "cmd/login/hub_token.hpp"
#include "cmd/login/scope_login.hpp"
#include "cmd/login/selection.hpp"
#include "hub/text.hpp"

namespace kesu::cmd::login {

bool setAccount(LoginContext& login) {
  const EnvProfile& profile = login.profile;
  if (profile.Get("accountid").empty() || login.options.reset) {
    if (!SelectAccount(login, false)) return false;
  }
  // The account id is read again here because SelectAccount may have just stored a new one. A
  // failed exchange returns before any token is stored.
  auto token = ExchangeHubToken(profile, "/account", profile.Get("accountid"), login.options.role);
  if (!token) return false;
  SetHubToken(profile, token->token, token->expiry, "account", login.options.role);
  config::Save();
  std::cout << "\nSuccessfully logged into Kesu Hub API with scope: account, access level: " << login.options.role
            << ", account name: " << hub::ShownOnTerminal(profile.Get("accountname")) << '\n';
  return true;
}

}  // namespace kesu::cmd::login
