// The health gate of a rollout: after a wave's container sets were accepted,
// the devices' own log lines are followed on the environment's log broker for
// a while, and a device whose lines match a --fail-on pattern (or that stays
// silent, with --require-logs) fails.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/log_stream.hpp"

namespace kesu::cmd::rollout {

// The --fail-on patterns, ECMAScript syntax, each searched anywhere in a line.
class LogPatterns {
 public:
  LogPatterns();
  // The error names the first pattern that does not compile.
  static std::expected<LogPatterns, std::string> Compile(const std::vector<std::string>& patterns);

  // The first line of `payload` (cut at its line feeds) that some pattern
  // finds, or nullopt. Safe to call from several threads at once.
  std::optional<std::string_view> FirstMatch(std::string_view payload) const;

 private:
  struct Compiled;
  std::shared_ptr<const Compiled> compiled_;
};

// The gate's settings, as the plan stores them; off when `watch` is zero.
struct HealthGate {
  std::chrono::milliseconds watch{0};
  std::string watchText;  // the duration as the user gave it ("60s")
  std::vector<std::string> failOn;
  bool requireLogs = false;

  bool On() const { return watch.count() > 0; }
};

enum class Health { Unknown, Passed, Failed };
std::string_view HealthName(Health health);  // "unknown", "passed", "failed"

// Matched lines are kept up to this many characters.
inline constexpr size_t kMostMatchedLineCharacters = 200;

struct HealthVerdict {
  Health health = Health::Unknown;
  std::string line;    // the line that matched, cut to kMostMatchedLineCharacters; empty otherwise
  std::string reason;  // when failed: "health: log matched: LINE" or "health: no log line in DURATION"
};

// The edges of a watch, handed in so that a test needs no broker and no sleep.
using LogConnect = std::function<std::expected<std::unique_ptr<net::LogStream>, std::string>(
    const std::string& address, const std::string& token, net::LogStreamEvents events)>;
// Lets `duration` pass; false when the rollout was interrupted first.
using WatchWait = std::function<bool(std::chrono::milliseconds duration)>;

struct LogBrokerAccess {
  std::string address;  // shared::LogBrokerAddress of the environment
  std::string token;    // the stored access token
  std::string tenantId;
  LogConnect connect = net::ConnectLogStream;
};

struct WatchResult {
  std::vector<HealthVerdict> verdicts;  // one per device watched, in the order given
  // "health watch: REASON" when the broker could not be reached, refused a
  // subscription or lost the connection: the rollout stops. Devices that
  // matched a pattern before that are failed all the same, the others unknown.
  std::optional<std::string> failure;
  bool interrupted = false;  // the wait was cut short; unmatched devices are unknown
};

// Follows the logs of `deviceIds` for `gate.watch` and judges each device.
// Nothing is connected when there is no device to watch.
WatchResult WatchHealth(const std::vector<std::string>& deviceIds, const HealthGate& gate, const LogPatterns& patterns,
                        const LogBrokerAccess& broker, const WatchWait& wait);

}  // namespace kesu::cmd::rollout
