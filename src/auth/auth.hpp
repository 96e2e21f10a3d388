// Token expiry and the login check.
#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <string_view>

namespace kesu::auth {

// The token's `exp` in whole seconds when it is not yet past, else 0. Prints
// on `out` "Error parsing token:  <reason>" for an unreadable token and
// "Token is expired" for a past one.
int64_t GetTokenExpiry(std::ostream& out, std::string_view token, std::chrono::system_clock::time_point now);

// True once the clock has passed the current profile's accesstokenexpiry
// (always when it is absent or 0).
bool LoginRequired();
bool LoginRequired(std::chrono::system_clock::time_point now);

}  // namespace kesu::auth
