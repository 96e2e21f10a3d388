#include <iostream>

#include "cmd/login/hub_token.hpp"
#include "cmd/login/scope_login.hpp"
#include "cmd/login/selection.hpp"

namespace kesu::cmd::login {

void setAccount(LoginContext& login) {
  const EnvProfile& profile = login.profile;
  if (profile.Get("accountid").empty() || login.options.reset) {
    if (!SelectAccount(login, false)) return;
  }
  auto answer = ExchangeHubToken(profile, "/account", profile.Get("accountid"), login.options.role);
  if (!answer) {
    std::cout << answer.error().Message() << '\n';
    return;
  }
  if (answer->status != 200) {
    std::cout << "Error getting access token: " << answer->statusLine << '\n';
    return;
  }
  const int64_t expiry = UsableTokenExpiry(*answer);
  if (expiry == 0) return;
  SetHubToken(profile, answer->body, expiry, "account", login.options.role);
  config::Save();
  std::cout << "\nSuccessfully logged into Kesu Hub API with scope: account, access level: " << login.options.role
            << ", account name: " << profile.Get("accountname") << '\n';
}

}  // namespace kesu::cmd::login
