// A watch is one connection to the broker for one wave: the subjects of the
// wave's devices (shared::SubjectsForDevices, as the fleet log view follows
// them), messages of any device not watched left out. A message is cut into
// lines at its line feeds, one at the very end only ending the last line, and
// every line is searched with every pattern. The first matching line of a
// device is its verdict; any message at all counts as a line for
// --require-logs. A connection lost during the watch may have lost lines
// with it, so the watch then fails rather than pass devices it did not hear.
//
// libstdc++'s regex search recurses once per character it tries, so a long
// line (a device logging a 20 KB document) would overflow the delivery
// thread's stack. Lines longer than a window are searched window by window,
// consecutive windows overlapping, with the line's real start and end kept
// for `^`, `$` and `\b`: a match is found as long as it fits in the overlap
// where it crosses from one window into the next.
#include "cmd/rollout/health_gate.hpp"

#include <map>
#include <mutex>
#include <regex>

#include "cmd/shared/log_source.hpp"

namespace kesu::cmd::rollout {

namespace {

constexpr size_t kWindowBytes = 2048;
constexpr size_t kOverlapBytes = 512;

// `line` cut after `most` UTF-8 characters, never inside one.
std::string_view cutCharacters(std::string_view line, size_t most) {
  size_t characters = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80 && characters++ == most) return line.substr(0, i);
  }
  return line;
}

bool searchLine(const std::regex& pattern, std::string_view line) {
  if (line.size() <= kWindowBytes) return std::regex_search(line.begin(), line.end(), pattern);
  for (size_t start = 0;; start += kWindowBytes - kOverlapBytes) {
    const size_t end = std::min(start + kWindowBytes, line.size());
    auto flags = std::regex_constants::match_default;
    if (start > 0) flags |= std::regex_constants::match_prev_avail;
    if (end < line.size()) flags |= std::regex_constants::match_not_eol;
    if (std::regex_search(line.begin() + start, line.begin() + end, pattern, flags)) return true;
    if (end == line.size()) return false;
  }
}

struct Seen {
  bool anyLine = false;
  std::optional<std::string> matched;
};

// Shared with the client's delivery threads; held by their callbacks, so it
// outlives a stream that could not be stopped in time.
struct WatchState {
  std::mutex mutex;
  std::map<std::string, Seen, std::less<>> devices;
  bool lost = false;
};

}  // namespace

struct LogPatterns::Compiled {
  std::vector<std::regex> patterns;
};

LogPatterns::LogPatterns() : compiled_(std::make_shared<Compiled>()) {}

std::expected<LogPatterns, std::string> LogPatterns::Compile(const std::vector<std::string>& patterns) {
  auto compiled = std::make_shared<Compiled>();
  for (const auto& pattern : patterns) {
    try {
      compiled->patterns.emplace_back(pattern, std::regex::ECMAScript);
    } catch (const std::regex_error& error) {
      return std::unexpected("invalid --fail-on pattern \"" + pattern + "\": " + error.what());
    }
  }
  LogPatterns result;
  result.compiled_ = std::move(compiled);
  return result;
}

std::optional<std::string_view> LogPatterns::FirstMatch(std::string_view payload) const {
  if (compiled_->patterns.empty()) return std::nullopt;
  if (payload.ends_with('\n')) payload.remove_suffix(1);
  for (;;) {
    const size_t end = payload.find('\n');
    const std::string_view line = payload.substr(0, end);
    for (const auto& pattern : compiled_->patterns) {
      if (searchLine(pattern, line)) return line;
    }
    if (end == std::string_view::npos) return std::nullopt;
    payload.remove_prefix(end + 1);
  }
}

std::string_view HealthName(Health health) {
  switch (health) {
    case Health::Passed:
      return "passed";
    case Health::Failed:
      return "failed";
    case Health::Unknown:
      break;
  }
  return "unknown";
}

WatchResult WatchHealth(const std::vector<std::string>& deviceIds, const HealthGate& gate, const LogPatterns& patterns,
                        const LogBrokerAccess& broker, const WatchWait& wait) {
  WatchResult result;
  result.verdicts.resize(deviceIds.size());
  if (deviceIds.empty()) return result;

  auto state = std::make_shared<WatchState>();
  for (const auto& id : deviceIds) state->devices.try_emplace(id);
  net::LogStreamEvents events;
  const std::string tenantId = broker.tenantId;
  events.message = [state, patterns, tenantId](std::string_view subject, std::string_view payload, bool) {
    auto device = shared::DeviceOfSubject(subject, tenantId);
    if (!device) return;
    {
      std::lock_guard lock(state->mutex);
      auto found = state->devices.find(*device);
      if (found == state->devices.end()) return;
      found->second.anyLine = true;
      if (found->second.matched) return;
    }
    // Only this subscription's thread delivers this device's messages, so no
    // earlier line of it can be matched while the lock is not held.
    if (auto line = patterns.FirstMatch(payload)) {
      std::string kept(cutCharacters(*line, kMostMatchedLineCharacters));
      std::lock_guard lock(state->mutex);
      auto& seen = state->devices.find(*device)->second;
      if (!seen.matched) seen.matched = std::move(kept);
    }
  };
  auto lost = [state] {
    std::lock_guard lock(state->mutex);
    state->lost = true;
  };
  events.disconnected = lost;
  events.closed = lost;

  auto stream = broker.connect(broker.address, broker.token, std::move(events));
  if (!stream) {
    result.failure = "health watch: " + stream.error();
    return result;
  }
  for (const auto& subject : shared::SubjectsForDevices(tenantId, deviceIds).subjects) {
    if (auto subscribed = (*stream)->Subscribe(subject); !subscribed) {
      result.failure = "health watch: " + subscribed.error();
      return result;
    }
  }
  result.interrupted = !wait(gate.watch);
  stream->reset();  // no callback runs from here on

  std::lock_guard lock(state->mutex);
  if (state->lost && !result.interrupted) result.failure = "health watch: lost the connection to the log broker";
  const bool judged = !result.failure && !result.interrupted;
  for (size_t i = 0; i < deviceIds.size(); ++i) {
    const Seen& seen = state->devices.find(deviceIds[i])->second;
    HealthVerdict& verdict = result.verdicts[i];
    if (seen.matched) {
      verdict = {Health::Failed, *seen.matched, "health: log matched: " + *seen.matched};
    } else if (!judged) {
      verdict.health = Health::Unknown;
    } else if (gate.requireLogs && !seen.anyLine) {
      verdict = {Health::Failed, "", "health: no log line in " + gate.watchText};
    } else {
      verdict.health = Health::Passed;
    }
  }
  return result;
}

}  // namespace kesu::cmd::rollout
