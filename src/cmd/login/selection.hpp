// Which account and tenant the hub token is for: the only one the user has,
// or the one the user picks from the printed list.
#pragma once

#include "cmd/login/context.hpp"

namespace kesu::cmd::login {

// Lists the user's accounts and stores the chosen one's identifier and name
// (and, with `makeCurrent`, the environment) and writes the file. False after
// printing why the login ends.
bool SelectAccount(LoginContext& login, bool makeCurrent);

// Lists the user's tenants in the stored account and stores the chosen one
// with its account, makes the environment current and writes the file.
// False after printing why the login ends.
bool SelectTenant(LoginContext& login);

}  // namespace kesu::cmd::login
