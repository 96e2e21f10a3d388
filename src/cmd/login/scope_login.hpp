// The three ways a login ends in a hub token: for an account, for a tenant,
// or with the operator's own role for an account or tenant named by its id.
#pragma once

#include "cmd/login/context.hpp"

namespace kesu::cmd::login {

// Account scope: the stored account (or the one chosen now) and the requested role.
void setAccount(LoginContext& login);

// Tenant scope: the stored account (or the one chosen now), then a tenant of it.
void setTenant(LoginContext& login);

// The operator's "KesuAdmin" role for the account or tenant `kesuid`.
void GetKesuAdminToken(LoginContext& login);

}  // namespace kesu::cmd::login
