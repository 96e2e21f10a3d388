// The small rules of a rollout, pure functions of what happened so far: what
// one attempt's outcome means for its device, how long to wait before the
// next attempt, and when the rollout stops starting devices.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kesu::cmd::rollout {

// The outcome of one POST: no answer (status 0) or the answer's status.
struct AttemptOutcome {
  long status = 0;
  std::optional<std::string> retryAfter;  // the answer's Retry-After header
};

enum class Verdict { Ok, Retry, Fail };

// 201 is ok; no answer, 429, 500, 502, 503 and 504 are tried again while
// fewer than `retries` retries were made (`attempts` counts those made,
// this one included); anything else fails at once.
Verdict Judge(const AttemptOutcome& outcome, int attempts, int64_t retries);

// The wait before the next attempt after `attempts` attempts: 0.5 s, 1 s,
// 2 s ... at most 10 s; or the answer's Retry-After in whole seconds, at
// most 60.
std::chrono::milliseconds RetryDelay(int attempts, const std::optional<std::string>& retryAfter);

// Whether to stop starting devices: any failure in the canary wave, or more
// failures (in this run) than allowed.
struct StopState {
  bool canaryWave = false;
  int64_t failures = 0;
  int64_t allowed = 0;
};
std::optional<std::string> StopReason(const StopState& state);

}  // namespace kesu::cmd::rollout
