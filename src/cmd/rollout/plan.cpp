/*
 * Turns option texts into values and back, splits a device list into waves, and builds the
 * identifiers and lines that name a rollout. A parser refuses a text by returning the message to
 * print, and the matching writer gives a parsed value in a form the parser accepts again. A plan
 * needs its devices in order and its options before AssignWaves numbers the devices, and
 * WaveSizesOf and PlanLine count on those numbers. No state is kept between calls.
 */
#include "cmd/rollout/plan.hpp"

#include <charconv>
#include <cstdio>
#include <ctime>
#include <optional>

namespace kesu::cmd::rollout {

namespace {

// Option values: small enough that no sum or product of them overflows.
std::optional<int64_t> smallNumber(std::string_view text) { return WholeNumber(text, 9); }

}  // namespace

std::optional<int64_t> WholeNumber(std::string_view text, size_t mostDigits) {
  if (text.empty() || text.size() > mostDigits) return std::nullopt;
  int64_t value = 0;
  // from_chars skips no blanks and takes no plus sign, and the check on `end` refuses a text it
  // read only in part, such as 12x.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

std::string TargetText(const Target& target) {
  switch (target.kind) {
    case Target::Kind::Group:
      return "group " + target.value;
    case Target::Kind::Tenant:
      return "tenant " + target.value;
    case Target::Kind::File:
      return target.value == "-" ? "standard input" : target.value;
    case Target::Kind::Undo:
      return "undo of " + target.value;
    case Target::Kind::Account:
      return "account " + target.value;
  }
  return target.value;
}

std::expected<FailureLimit, std::string> ParseFailureLimit(std::string_view text) {
  const bool percent = text.ends_with('%');
  if (percent) text.remove_suffix(1);
  const auto value = smallNumber(text);
  // Only a share is capped at 100; a plain count may be larger than that, even larger than the
  // fleet.
  if (!value || (percent && *value > 100)) {
    return std::unexpected("invalid --max-failures: a device count or a share such as 10%");
  }
  return FailureLimit{*value, percent};
}

std::string FailureLimitText(const FailureLimit& limit) {
  return std::to_string(limit.value) + (limit.percent ? "%" : "");
}

int64_t AllowedFailures(const FailureLimit& limit, size_t devices) {
  if (!limit.percent) return limit.value;
  // Integer division drops the fraction: 5% of 30 devices allows 1 failure, 5% of 10 allows none.
  return static_cast<int64_t>(devices) * limit.value / 100;
}

std::expected<std::vector<int>, std::string> ParseWaves(std::string_view text) {
  const std::string refusal = "invalid --waves: rising shares ending at 100%, such as 10%,50%,100%";
  std::vector<int> percents;
  while (true) {
    const size_t comma = text.find(',');
    std::string_view piece = text.substr(0, comma);
    if (piece.ends_with('%')) piece.remove_suffix(1);
    const auto value = smallNumber(piece);
    if (!value || *value == 0 || *value > 100) return std::unexpected(refusal);
    // An equal share passes: 10%,10%,100% is accepted, and WaveSizes later drops the wave it would
    // leave empty.
    if (!percents.empty() && *value < percents.back()) return std::unexpected(refusal);
    percents.push_back(static_cast<int>(*value));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (percents.back() != 100) return std::unexpected(refusal);
  return percents;
}

std::string WavesText(const std::vector<int>& percents) {
  std::string text;
  for (int percent : percents) text += (text.empty() ? "" : ",") + std::to_string(percent) + "%";
  return text;
}

std::expected<std::chrono::milliseconds, std::string> ParseDuration(std::string_view text) {
  struct Unit {
    std::string_view suffix;
    int64_t milliseconds;
  };
  // "ms" has to come before "s": 500ms also ends with "s", and the loop gives up at the first
  // matching suffix whose rest is not a number.
  constexpr Unit kUnits[] = {{"ms", 1}, {"s", 1000}, {"m", 60'000}, {"h", 3'600'000}};
  if (text == "0") return std::chrono::milliseconds(0);
  for (const auto& unit : kUnits) {
    if (!text.ends_with(unit.suffix)) continue;
    const auto value = smallNumber(text.substr(0, text.size() - unit.suffix.size()));
    if (!value) break;
    return std::chrono::milliseconds(*value * unit.milliseconds);
  }
  return std::unexpected("invalid duration \"" + std::string(text) + "\": a number and a unit, such as 30s or 5m");
}

std::string DurationText(std::chrono::milliseconds duration) {
  const int64_t ms = duration.count();
  if (ms == 0) return "0";
  // The largest unit that divides evenly is used, so nothing is lost: 120000 ms becomes 2m, but
  // 90000 ms becomes 90s.
  if (ms % 3'600'000 == 0) return std::to_string(ms / 3'600'000) + "h";
  if (ms % 60'000 == 0) return std::to_string(ms / 60'000) + "m";
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + "s";
  return std::to_string(ms) + "ms";
}

// The shares apply to what the canary leaves. For 100 devices, a canary of 1 and 10, 50 and 100
// percent, the rest is 99, the shares reach 10, 50 and 99 of it, and the waves are 1, 10, 40 and
// 49. The sizes add up to `devices`.
std::vector<size_t> WaveSizes(size_t devices, int64_t canary, const std::vector<int>& percents) {
  std::vector<size_t> sizes;
  const size_t first = std::min(devices, static_cast<size_t>(std::max<int64_t>(canary, 0)));
  if (first > 0) sizes.push_back(first);
  const size_t rest = devices - first;
  size_t reached = 0;
  for (int percent : percents) {
    const size_t upTo = std::min(rest, (rest * static_cast<size_t>(percent) + 99) / 100);
    if (upTo > reached) sizes.push_back(upTo - reached);
    reached = std::max(reached, upTo);
  }
  if (reached < rest) sizes.push_back(rest - reached);  // a list short of 100% leaves none behind
  return sizes;
}

void AssignWaves(Plan& plan) {
  const auto sizes = WaveSizes(plan.devices.size(), plan.options.canary, plan.options.waves);
  size_t next = 0;
  for (size_t wave = 0; wave < sizes.size(); ++wave) {
    // Waves are handed out in device order, so the numbers never fall along the list; Plan::Waves
    // relies on this when it takes the last device's wave as the count.
    for (size_t i = 0; i < sizes[wave]; ++i) plan.devices[next++].wave = static_cast<int>(wave + 1);
  }
}

std::vector<size_t> WaveSizesOf(const Plan& plan) {
  std::vector<size_t> sizes(static_cast<size_t>(plan.Waves()), 0);
  for (const auto& device : plan.devices) ++sizes[static_cast<size_t>(device.wave - 1)];
  return sizes;
}

std::string PlanLine(const Plan& plan) {
  const auto sizes = WaveSizesOf(plan);
  std::string counts;
  for (size_t size : sizes) counts += (counts.empty() ? "" : ", ") + std::to_string(size);
  return "Rollout " + plan.id + ": " + std::to_string(plan.devices.size()) + " devices of " + TargetText(plan.target) +
         " in " + std::to_string(sizes.size()) + " waves (" + counts + ")";
}

std::string UtcTime(int64_t secondsSinceEpoch) {
  const std::time_t seconds = static_cast<std::time_t>(secondsSinceEpoch);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::string RolloutId(int64_t secondsSinceEpoch, unsigned random) {
  const std::time_t seconds = static_cast<std::time_t>(secondsSinceEpoch);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[40];
  const size_t length = std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ-", &utc);
  // The mask keeps the suffix at four digits, so 0x12345 gives 2345. With the time first and
  // fields of fixed width, identifiers sort as text in order of start, which Journals uses.
  std::snprintf(text + length, sizeof text - length, "%04x", random & 0xffffu);
  return text;
}

}  // namespace kesu::cmd::rollout
