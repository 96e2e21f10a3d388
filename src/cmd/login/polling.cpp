// The lifetime is counted in scheduled waits rather than read from the wall
// clock, so the number of polls is exactly `expiresIn / interval` when the
// interval never changes, however long each poll takes.
#include "cmd/login/polling.hpp"

#include <limits>
#include <ostream>

#include "cmd/login/records.hpp"
#include "hub/records.hpp"

namespace kesu::cmd::login {
namespace {

struct ErrorCode {
  std::string_view code;
  PollReply reply;
};

// A code missing from this table is read as Pending by PollErrorReply, so an unfamiliar error
// keeps the polling going until the lifetime runs out.
constexpr ErrorCode kErrorCodes[] = {
    {"authorization_pending", PollReply::Pending},
    {"slow_down", PollReply::SlowDown},
    {"access_denied", PollReply::Denied},
    {"expired_token", PollReply::CodeExpired},
};

}  // namespace

PollingEnd RunPolling(int64_t expiresIn, int64_t interval, Clock& clock, std::ostream& progress,
                      const std::function<PollReply()>& poll) {
  // A zero or negative interval would never use up the remaining time, and the loop below would
  // not end by itself.
  if (interval <= 0) interval = kDefaultPollInterval;
  int64_t remaining = expiresIn;
  progress << "Waiting for user to authenticate." << std::flush;
  // The last stretch is not waited when it is shorter than the interval: 12 seconds at interval 5
  // give polls at 5 and 10, and the 2 left over end in CodeExpired.
  while (remaining >= interval) {
    clock.Sleep(std::chrono::seconds(interval));
    remaining -= interval;
    progress << "." << std::flush;
    switch (poll()) {
      case PollReply::Authorized:
        return PollingEnd::Authorized;
      case PollReply::Denied:
        return PollingEnd::Denied;
      case PollReply::CodeExpired:
        return PollingEnd::CodeExpired;
      case PollReply::Failed:
        return PollingEnd::Failed;
      case PollReply::SlowDown:
        // Capped at the largest int64_t so the addition cannot overflow. With a lifetime of 30 and
        // interval 5, a slow_down on the first poll leaves 25 seconds at interval 10, so two more
        // polls follow.
        interval = interval > std::numeric_limits<int64_t>::max() - kSlowDownStep ? std::numeric_limits<int64_t>::max()
                                                                                  : interval + kSlowDownStep;
        break;
      case PollReply::Pending:
        break;
    }
  }
  return PollingEnd::CodeExpired;
}

PollReply PollErrorReply(std::string_view body) {
  auto answer = hub::DecodeJson<tokenErrorResponse>(body);
  // A body that does not decode costs one poll instead of ending the login.
  if (!answer) return PollReply::Pending;
  for (const auto& row : kErrorCodes) {
    if (answer->Error == row.code) return row.reply;
  }
  return PollReply::Pending;
}

}  // namespace kesu::cmd::login
