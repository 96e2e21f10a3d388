// The facts `kesu status` shows, in words: how long ago or how long still,
// and the state of a stored token.
#pragma once

#include <cstdint>
#include <string>

namespace kesu::cmd::status {

// A span of time in the largest unit that keeps it readable, rounded down:
// "12 s", "49 min", "3 h", "2 days".
std::string Duration(int64_t seconds);

// "2026-12-31 23:10 UTC" and "2026-12-31T23:10:00Z" for seconds since 1970.
std::string UtcMinute(int64_t seconds);
std::string Rfc3339(int64_t seconds);

struct TokenState {
  enum class Kind { None, Valid, Expired };
  Kind kind = Kind::None;
  int64_t expiry = 0;
};

// A token kept with `expiry` (0: none), as of `now`. A token is valid up to
// and including its expiry second, as the login check has it.
TokenState StateOf(int64_t expiry, bool kept, int64_t now);

// "valid until 2026-12-31 23:10 UTC (49 min left)", "expired 3 h ago" or
// "none: run kesu login".
std::string Describe(const TokenState& state, int64_t now);

}  // namespace kesu::cmd::status
