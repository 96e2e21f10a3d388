// The environment details: the hub, identity provider and client identifier
// of an environment, fetched from the environment-details service.
#pragma once

#include <string_view>

#include "cmd/login/context.hpp"

namespace kesu::cmd::login {

// The environment-details service used when the configuration names none
// (top-level key `environmentservice`).
inline constexpr std::string_view kEnvironmentServiceAddress = "https://environments.kesu.io";

// Fetches the details of `profile.env` into the store (not yet the file) and
// makes it the current environment. False after printing why it failed.
bool FetchEnvironmentDetails(const EnvProfile& profile);

}  // namespace kesu::cmd::login
