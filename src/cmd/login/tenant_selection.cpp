/*
 * Finds the tenant for the login by asking the hub which ones the stored user has in the stored
 * account. The user and account ids must therefore be in the profile beforehand. A single tenant
 * is taken at once, several are listed for a choice by index, and the result is written to the
 * profile and saved.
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
namespace {

constexpr std::string_view kNoTenants =
    "User does not have access to any tenants in this account. Please contact your Kesu administrator.";

}  // namespace

bool SelectTenant(LoginContext& login) {
  const EnvProfile& profile = login.profile;
  auto answer = SendWithIdToken(profile, "GET",
                                "/api/users/" + hub::PathEscape(profile.Get("userid")) +
                                    "/tenants?account_id=" + hub::QueryEscape(profile.Get("accountid")),
                                hub::kAuthorization);
  if (!answer) {
    // Only a request that could not be formed shows its own message; other request errors get the
    // general line.
    const bool notFormed = answer.error().kind == hub::RequestError::Kind::NotFormed;
    std::cout << (notFormed ? answer.error().Message() : "Error making request to get tenant details") << '\n';
    return false;
  }
  // Tested before the body error, so a 404 gives the no-tenants line even if its body could not be
  // read.
  if (answer->status == 404) {
    std::cout << kNoTenants << '\n';
    return false;
  }
  if (answer->bodyError) {
    std::cout << "Error reading response body.\n";
    return false;
  }
  // A failed decode leaves this list empty and goes on to the empty-list branch, which adds the
  // status line for a status other than 200.
  std::vector<model::TenantDetails> tenants;
  if (auto decoded = hub::DecodeJson<std::vector<model::TenantDetails>>(answer->body)) {
    tenants = std::move(*decoded);
  } else {
    std::cout << "Error unmarshalling tenant details\n";
  }
  if (tenants.empty()) {
    if (answer->status != 200) {
      std::cout << "Error getting tenant details: " << answer->statusLine << '\n';
    } else {
      std::cout << kNoTenants << '\n';
    }
    return false;
  }

  // Index 0 stands when there is exactly one tenant, and no prompt is shown.
  size_t chosen = 0;
  if (tenants.size() > 1) {
    std::cout << '\n';
    for (size_t i = 0; i < tenants.size(); ++i) {
      std::cout << "Tenant Name:" << hub::ShownOnTerminal(tenants[i].Name) << " [" << i << "]\n"
                << "TenantUUID: " << hub::ShownOnTerminal(tenants[i].Id) << '\n';
    }
    auto choice = ChooseByDesignator(
        tenants.size(), "Multiple tenants with access found. Please select default tenant by integer designator:\n",
        login.io.input, std::cout);
    if (!choice) return false;
    chosen = *choice;
  }
  const model::TenantDetails& tenant = tenants[chosen];
  profile.Set("tenantid", tenant.Id);
  profile.Set("tenantname", tenant.Name);
  // The account is stored again from the tenant's own record, so the saved pair comes from one
  // answer.
  profile.Set("accountid", tenant.AccountId);
  profile.Set("accountname", tenant.AccountName);
  profile.MakeCurrent();
  config::Save();
  return true;
}

}  // namespace kesu::cmd::login
