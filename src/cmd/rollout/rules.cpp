/*
 * Decides from plain values what an attempt, a wait or a failure count means, and keeps no state
 * between calls. The caller does the counting, so the same arguments give the same answer on any
 * thread.
 */
#include "cmd/rollout/rules.hpp"

#include <algorithm>

#include "cmd/rollout/plan.hpp"

namespace kesu::cmd::rollout {

namespace {

constexpr std::chrono::milliseconds kFirstDelay{500};
constexpr std::chrono::milliseconds kLongestDelay{10'000};
constexpr int64_t kLongestRetryAfterSeconds = 60;

bool retryable(long status) {
  return status == 0 || status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
}

// Delta-seconds only; a date or anything else is no usable wait.
std::optional<int64_t> seconds(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return WholeNumber(text, 12);
}

}  // namespace

Verdict Judge(const AttemptOutcome& outcome, int attempts, int64_t retries) {
  if (outcome.status == 201) return Verdict::Ok;
  // With `retries` 2, attempts 1 and 2 give Retry and attempt 3 gives Fail.
  if (retryable(outcome.status) && attempts <= retries) return Verdict::Retry;
  return Verdict::Fail;
}

std::chrono::milliseconds RetryDelay(int attempts, const std::optional<std::string>& retryAfter) {
  if (retryAfter) {
    if (auto wait = seconds(*retryAfter)) {
      // The cap is applied while still in seconds, so a huge header value cannot overflow the
      // conversion to milliseconds.
      return std::chrono::seconds(std::min(*wait, kLongestRetryAfterSeconds));
    }
  }
  auto delay = kFirstDelay;
  // Stopping at the cap keeps a large `attempts` from overflowing; attempt 5 gives 8 s, attempt 6
  // reaches 16 s and is cut to 10 s.
  for (int i = 1; i < attempts && delay < kLongestDelay; ++i) delay *= 2;
  return std::min(delay, kLongestDelay);
}

std::optional<std::string> StopReason(const StopState& state) {
  if (state.canaryWave && state.failures > 0) return "the canary failed";
  if (state.failures > state.allowed) {
    return std::to_string(state.failures) + " devices failed, more than the " + std::to_string(state.allowed) +
           " allowed";
  }
  return std::nullopt;
}

}  // namespace kesu::cmd::rollout
