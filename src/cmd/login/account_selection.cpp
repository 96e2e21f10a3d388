/*
 * Fetches the accounts the logged-in user belongs to and stores one of them in the environment's
 * profile. A single account is taken without asking, while several are listed and chosen by
 * number. Name and id are written to the store together, and one save at the end covers them.
 */
#include <iostream>
#include <vector>

#include "cmd/login/designator.hpp"
#include "cmd/login/hub_token.hpp"
#include "cmd/login/selection.hpp"
#include "hub/escape.hpp"
#include "hub/records.hpp"
#include "model/account_records.hpp"
#include "hub/text.hpp"

namespace kesu::cmd::login {

bool SelectAccount(LoginContext& login, bool makeCurrent) {
  const EnvProfile& profile = login.profile;
  auto answer = SendWithIdToken(profile, "GET", "/api/users/" + hub::PathEscape(profile.Get("userid")) + "/accounts",
                                hub::kAuthorization);
  if (!answer) {
    std::cout << answer.error().Message() << '\n';
    return false;
  }
  // A body that broke off is reported but does not end the step; whatever arrived still goes to
  // the decoder.
  if (answer->bodyError) std::cout << "Error reading response body\n";
  // An undecodable answer is not reported on its own: it leaves no accounts.
  std::vector<model::AccountDetails> accounts =
      hub::DecodeJson<std::vector<model::AccountDetails>>(answer->body).value_or(std::vector<model::AccountDetails>{});
  // The status only picks the message here: a 200 with an empty or undecodable list reads as
  // having no accounts.
  if (accounts.empty()) {
    if (answer->status != 200) {
      std::cout << "Error getting account details: " << answer->statusLine << '\n';
    } else {
      std::cout << "User does not have access to any accounts. Please contact your Kesu administrator.\n";
    }
    return false;
  }

  // Index 0 stands for the only account when no question is asked.
  size_t chosen = 0;
  if (accounts.size() > 1) {
    for (size_t i = 0; i < accounts.size(); ++i) {
      std::cout << "Account Name:" << hub::ShownOnTerminal(accounts[i].Name) << " [" << i << "]\n"
                << "AccountUUID: " << hub::ShownOnTerminal(accounts[i].AccountUUID) << '\n';
    }
    auto choice = ChooseByDesignator(
        accounts.size(), "\nMultiple Accounts found. Please select Account to use by integer designator:\n",
        login.io.input, std::cout);
    // Input ended before a valid choice, so the profile keeps its earlier account.
    if (!choice) return false;
    chosen = *choice;
  }
  // The raw values are stored; ShownOnTerminal is applied only where they are printed.
  profile.Set("accountname", accounts[chosen].Name);
  profile.Set("accountid", accounts[chosen].AccountUUID);
  // Only a single account makes the environment current; a choice among
  // several stores the account alone.
  if (makeCurrent && accounts.size() == 1) profile.MakeCurrent();
  config::Save();
  return true;
}

}  // namespace kesu::cmd::login
