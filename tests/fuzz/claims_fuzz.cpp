// Token claims and expiry on any text. Properties: readable claims are a JSON
// object; an expiry is 0 or the claim's `exp` in whole seconds, in the future.
#include <chrono>
#include <sstream>

#include "auth/auth.hpp"
#include "auth/claims.hpp"
#include "fuzz_support.hpp"
#include "hub/reindent.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kesu;
  const std::string_view token = fuzz::AsText(data, size);
  const auto claims = auth::ReadClaims(token);
  if (claims) {
    fuzz::Check(hub::ValidateJson(claims->json).has_value(), "claims are not JSON");
  }
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
  std::ostringstream why;  // what GetTokenExpiry prints about a token it cannot read
  const int64_t expiry = auth::GetTokenExpiry(why, token, now);
  if (expiry != 0) {
    fuzz::Check(claims && claims->exp.has_value(), "an expiry without a readable exp claim");
    fuzz::Check(expiry >= 1'700'000'000, "an expiry in the past");
  }
  return 0;
}
