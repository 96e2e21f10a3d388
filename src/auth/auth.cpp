/*
 * Decides from the clock whether a token or the current profile's login is still good.
 * GetTokenExpiry works on a token's own claims, while LoginRequired works on the expiry second
 * stored in the profile.
 */
#include "auth/auth.hpp"

#include <cmath>
#include <ostream>

#include "auth/claims.hpp"
#include "config/config.hpp"

namespace kesu::auth {

int64_t GetTokenExpiry(std::ostream& out, std::string_view token, std::chrono::system_clock::time_point now) {
  auto claims = ReadClaims(token);
  if (!claims) {
    out << "Error parsing token: " << ' ' << claims.error() << '\n';
    return 0;
  }
  if (!claims->exp) return 0;

  // Whole seconds, fraction dropped; kept inside int64 for absurd values.
  const double whole = std::trunc(*claims->exp);
  // Just below 2^63 (about 9.22e18), so the cast stays in range: an exp of 1e300 becomes
  // INT64_MAX.
  constexpr double kLimit = 9.2e18;
  const int64_t expiry = whole >= kLimit ? INT64_MAX : whole <= -kLimit ? INT64_MIN : static_cast<int64_t>(whole);
  const int64_t nowSeconds = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
  if (expiry >= nowSeconds) return expiry;
  out << "Token is expired\n";
  return 0;
}

bool LoginRequired() { return LoginRequired(std::chrono::system_clock::now()); }

bool LoginRequired(std::chrono::system_clock::time_point now) {
  // Compared in whole seconds plus the fraction, so no expiry value overflows.
  const int64_t expiry = config::ProfileInt("accesstokenexpiry");
  const auto sinceEpoch = now.time_since_epoch();
  const auto seconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
  // With an expiry of 100, a clock at 100.0 s still passes and one at 100.5 s requires a login.
  return seconds.count() > expiry || (seconds.count() == expiry && sinceEpoch > seconds);
}

}  // namespace kesu::auth
