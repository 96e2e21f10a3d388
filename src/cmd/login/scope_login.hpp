// The three ways a login ends in a hub token: for an account, for a tenant,
// or with the operator's own role for an account or tenant named by its id.
// Each returns whether the hub token was stored; a failure has been printed.
#pragma once

#include "cmd/login/context.hpp"

namespace kesu::cmd::login {

// Account scope: the stored account (or the one chosen now) and the requested role.
bool setAccount(LoginContext& login);

// Tenant scope: the stored account (or the one chosen now), then a tenant of it.
bool setTenant(LoginContext& login);

// The operator's "KesuAdmin" role for the account or tenant `kesuid`.
bool GetKesuAdminToken(LoginContext& login);

}  // namespace kesu::cmd::login
