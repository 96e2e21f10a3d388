// The login's requests to the hub: made with the identity token as bearer,
// to the serverurl of the environment being logged into.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "cmd/login/context.hpp"
#include "hub/request.hpp"

namespace kesu::cmd::login {

// `method` on the profile's serverurl + `path` with the chosen headers of the
// hub header set, the bearer being the profile's idtoken.
std::expected<hub::HttpResponse, hub::RequestError> SendWithIdToken(const EnvProfile& profile, std::string_view method,
                                                                    const std::string& path, hub::HeaderSet headers,
                                                                    std::string body = {});

struct HubToken {
  std::string token;
  int64_t expiry = 0;
};

// Why an exchange gave no usable token; the reason has been printed.
enum class ExchangeFailure { NoAnswer, Refused, Unusable };

// The hub token exchange: a TokenRequest for serverurl + `scopePath`
// ("/account", "/tenant", "/kesuadmin"), `scopeId` and `role`. Prints the
// failure's line: the transport's, "Error getting access token: <status>"
// for any status but 200, or why the token cannot be used.
std::expected<HubToken, ExchangeFailure> ExchangeHubToken(const EnvProfile& profile, std::string_view scopePath,
                                                          const std::string& scopeId, const std::string& role);

// Sets the hub token with its expiry, scope and access level in the store
// and makes the environment current; the caller writes the file.
void SetHubToken(const EnvProfile& profile, const std::string& token, int64_t expiry, const std::string& scope,
                 const std::string& accessLevel);

}  // namespace kesu::cmd::login
