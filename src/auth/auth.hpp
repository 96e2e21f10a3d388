// Token expiry and the login check.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "cli/command.hpp"

namespace kesu::auth {

// The token's `exp` in whole seconds when it is not yet past, else 0. Prints
// "Error parsing token:  <reason>" for an unreadable token and
// "Token is expired" for a past one.
int64_t GetTokenExpiry(std::string_view token);
int64_t GetTokenExpiry(std::string_view token, std::chrono::system_clock::time_point now);

// True once the clock has passed the current profile's accesstokenexpiry
// (always when it is absent or 0).
bool LoginRequired();
bool LoginRequired(std::chrono::system_clock::time_point now);

// The pre-run login check: Refusal{"login required"} when a login is required.
std::optional<cli::Refusal> LoginCheck();

}  // namespace kesu::auth
