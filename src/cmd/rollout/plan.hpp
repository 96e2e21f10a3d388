// The plan of a rollout: a plain record computed before anything is sent.
// The devices in order with their waves, the body, the options; nothing but
// the plan decides what a rollout (or its resumption) sends.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kesu::cmd::rollout {

// Where the devices came from.
struct Target {
  // Account: every device of an account-scoped login (the tenant's in tenant scope).
  enum class Kind { Group, Tenant, File, Undo, Account };
  Kind kind = Kind::Tenant;
  std::string value;   // the group identifier, the tenant's or account's name, the file ("-": standard input), the
                       // rollout undone
  std::string filter;  // the name filter given with a group or the tenant
};

// A whole number of at most `mostDigits` digits, nothing else; nullopt otherwise.
std::optional<int64_t> WholeNumber(std::string_view text, size_t mostDigits);

// "group GROUP_ID", "tenant TENANTNAME", "account ACCOUNTNAME", the file's name, "standard input" or "undo of ID".
std::string TargetText(const Target& target);

// --max-failures: a device count, or a share of all devices.
struct FailureLimit {
  int64_t value = 0;
  bool percent = false;
};
std::expected<FailureLimit, std::string> ParseFailureLimit(std::string_view text);
std::string FailureLimitText(const FailureLimit& limit);
// The failures allowed among `devices`: the count, or the share rounded down.
int64_t AllowedFailures(const FailureLimit& limit, size_t devices);

// --waves: cumulative percentages rising to exactly 100 ("10%,50%,100%").
std::expected<std::vector<int>, std::string> ParseWaves(std::string_view text);
std::string WavesText(const std::vector<int>& percents);

// --pause: "0", "500ms", "30s", "5m", "1h".
std::expected<std::chrono::milliseconds, std::string> ParseDuration(std::string_view text);
std::string DurationText(std::chrono::milliseconds duration);

struct Options {
  int64_t canary = 1;
  std::vector<int> waves{100};
  FailureLimit maxFailures;
  std::chrono::milliseconds pause{0};
  int64_t parallel = 8;
  int64_t retries = 2;
  // The health gate after each wave: off while `watch` is zero.
  std::chrono::milliseconds watch{0};
  std::string watchText;  // as given, for the reasons of failures
  std::vector<std::string> failOn;
  bool requireLogs = false;
  bool force = false;  // send to devices that run the set already
};

// The sizes of the waves for `devices` devices: the canary alone first, then
// the cumulative shares of the rest, each rounded up; empty waves dropped.
std::vector<size_t> WaveSizes(size_t devices, int64_t canary, const std::vector<int>& percents);

struct PlannedDevice {
  std::string id;
  std::string name;  // empty when unknown
  int wave = 1;      // from 1
  std::string body;  // a body of the device's own (an undo); empty: the plan's
};

struct Plan {
  std::string id;
  std::string started;  // UTC, "2026-01-01T00:00:00Z"
  std::string environment;
  std::string tenant;  // the tenant's name
  std::string tenantId;
  std::string serverUrl;
  Target target;
  std::string body;  // the container set request, as sent
  Options options;
  std::vector<PlannedDevice> devices;

  int Waves() const { return devices.empty() ? 0 : devices.back().wave; }
};

// Assigns the waves of `plan.devices` from its options.
void AssignWaves(Plan& plan);
// The size of each wave, in order.
std::vector<size_t> WaveSizesOf(const Plan& plan);

// The plan line: "Rollout ID: N devices of TARGET in W waves (1, 10, 40, 49)".
std::string PlanLine(const Plan& plan);

// A rollout's identifier for a start at `secondsSinceEpoch`:
// "yyyymmddThhmmssZ-" and four hexadecimal digits from `random`.
std::string RolloutId(int64_t secondsSinceEpoch, unsigned random);
// "yyyy-mm-ddThh:mm:ssZ"
std::string UtcTime(int64_t secondsSinceEpoch);

}  // namespace kesu::cmd::rollout
