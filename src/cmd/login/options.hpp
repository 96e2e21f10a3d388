// What the login's pre-run step settles from its flags and the stored
// profile: the environment, the scope and the role to ask for.
#pragma once

#include <expected>
#include <string>

#include "cli/command.hpp"

namespace kesu::cmd::login {

enum class Scope { Tenant, Account };

struct LoginOptions {
  std::string environment;  // "production", "development", or the stored name
  std::string kesuid;       // only meaningful with kesuadmin
  bool nobrowser = false;
  bool reset = false;
  bool kesuadmin = false;
  Scope scope = Scope::Tenant;
  std::string role;  // "Admin", "Editor", "Viewer", or "KesuAdmin" with kesuadmin
  // The stored endpoints are used as they are; the environment details are not fetched.
  bool profileReady = false;
};

// The pre-run step on the login's flags: checks and defaults, in order. Resets the environment's
// profile when asked, even when a later check refuses.
std::expected<LoginOptions, cli::Refusal> SettleLoginOptions(const cli::FlagSet& flags);

}  // namespace kesu::cmd::login
