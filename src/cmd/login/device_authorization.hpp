// The OAuth 2.0 device authorization grant (RFC 8628) with the environment's
// identity provider: ask for a device code, show the verification address,
// poll for the identity token and store it.
#pragma once

#include "cmd/login/context.hpp"
#include "cmd/login/records.hpp"

namespace kesu::cmd::login {

// Runs the whole flow. False when it failed before polling began (the login
// ends); after polling, whatever its outcome, true.
bool RunDeviceAuthorization(LoginContext& login);

// Polls the token endpoint until the identity token arrives, the user
// refuses, or the device code expires.
void deviceCodeTokenPolling(LoginContext& login, const deviceCodeResponse& code);

// Stores the identity token, its subject and its expiry, and writes the
// file. False after printing why the token cannot be used.
bool setIdTokenConfig(const EnvProfile& profile, const TokenResponse& token);

// True for a host name or address with an optional port: what `authdomain`
// must be to stand between "https://" and the endpoint path.
bool IsHostAndPort(std::string_view authority);

}  // namespace kesu::cmd::login
