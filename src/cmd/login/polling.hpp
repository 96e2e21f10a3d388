// The timetable of the device authorization polling (RFC 8628): wait the
// interval, poll, and go on while the device code's lifetime allows.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string_view>

#include "cmd/login/clock.hpp"

namespace kesu::cmd::login {

// How one token poll came out.
enum class PollReply {
  Authorized,   // the identity token arrived and was stored
  Pending,      // not yet approved (or any answer without a token)
  SlowDown,     // the identity provider asks for a longer interval
  Denied,       // the user refused the login
  CodeExpired,  // the device code is no longer valid
  Failed,       // the poll itself failed and said why
};

// How the polling ended.
enum class PollingEnd { Authorized, Denied, CodeExpired, Failed };

inline constexpr int64_t kDefaultPollInterval = 5;  // seconds, when none or 0 is given
inline constexpr int64_t kSlowDownStep = 5;         // seconds added by each "slow_down"

// Prints "Waiting for user to authenticate." and a "." before each poll on
// `progress`. Polls `expiresIn / interval` times at most; "slow_down"
// lengthens the interval, and the time it takes counts against the lifetime.
PollingEnd RunPolling(int64_t expiresIn, int64_t interval, Clock& clock, std::ostream& progress,
                      const std::function<PollReply()>& poll);

// The reply told by the body of a token poll answered without a token.
PollReply PollErrorReply(std::string_view body);

}  // namespace kesu::cmd::login
