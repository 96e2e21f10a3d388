// The rollout's pure rules: wave sizes, the option texts, the retry rule and
// its waits, the stop rule.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/rollout/plan.hpp"
#include "cmd/rollout/rules.hpp"

namespace kesu::cmd::rollout {
namespace {

using namespace std::chrono_literals;

// Pins down the arithmetic and the texts a rollout is steered by, with tables of inputs and
// expected results. Option texts are parsed into waves, failure limits and durations; wave sizes
// then split the devices, and the answer, retry and stop rules decide how sending goes on. The
// functions are called directly with plain values, so no hub, clock or file is needed, and a new
// rule can be covered by adding a row to its table.
TEST(RolloutWaves, SizesFollowCanaryAndCumulativeShares) {
  struct Case {
    size_t devices;
    int64_t canary;
    std::vector<int> percents;
    std::vector<size_t> sizes;
  };
  // Shares apply to the devices left after the canary, and each wave is the difference to the
  // share before it. For 100 devices and a canary of 1, 99 remain: 10% is 9.9, rounded up to 10;
  // 50% is 49.5, rounded up to 50, so 40 more; 100% leaves 49.
  const std::vector<Case> cases = {
      {100, 1, {10, 50, 100}, {1, 10, 40, 49}},
      {100, 1, {100}, {1, 99}},
      {1, 1, {10, 50, 100}, {1}},         // nothing after the canary
      {0, 1, {100}, {}},                  // no device, no wave
      {3, 1, {10, 20, 100}, {1, 1, 1}},   // shares rounded up; the repeats dropped
      {5, 0, {50, 100}, {3, 2}},          // no canary
      {5, 10, {100}, {5}},                // a canary larger than the fleet takes all
      {10, 2, {30, 30, 100}, {2, 3, 5}},  // a repeated share is an empty wave, dropped
      {1000, 1, {1, 100}, {1, 10, 989}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WaveSizes(c.devices, c.canary, c.percents), c.sizes) << c.devices << " devices, canary " << c.canary;
  }
}

TEST(RolloutWaves, PlanLineAndWaveNumbers) {
  Plan plan;
  plan.id = "20260101T000000Z-00ab";
  plan.target = {Target::Kind::Group, "G1"};
  plan.options.waves = {10, 50, 100};
  plan.devices.resize(100);
  AssignWaves(plan);
  // The sizes 1, 10, 40 and 49 put index 0 in wave 1, indexes 1 to 10 in wave 2, 11 to 50 in wave
  // 3 and 51 to 99 in wave 4. The checks sit on those borders.
  EXPECT_EQ(plan.devices[0].wave, 1);
  EXPECT_EQ(plan.devices[1].wave, 2);
  EXPECT_EQ(plan.devices[10].wave, 2);
  EXPECT_EQ(plan.devices[11].wave, 3);
  EXPECT_EQ(plan.devices[99].wave, 4);
  EXPECT_EQ(PlanLine(plan), "Rollout 20260101T000000Z-00ab: 100 devices of group G1 in 4 waves (1, 10, 40, 49)");
  plan.target = {Target::Kind::File, "-"};
  EXPECT_EQ(TargetText(plan.target), "standard input");
  plan.target = {Target::Kind::Tenant, "acme"};
  EXPECT_EQ(TargetText(plan.target), "tenant acme");
}

TEST(RolloutOptions, WavesMustRiseToExactlyHundred) {
  EXPECT_EQ(ParseWaves("10%,50%,100%").value(), (std::vector<int>{10, 50, 100}));
  EXPECT_EQ(ParseWaves("100%").value(), (std::vector<int>{100}));
  EXPECT_EQ(ParseWaves("25,100").value(), (std::vector<int>{25, 100}));
  // Refused are lists that do not end at 100, that fall, that hold 0 or more than 100, that have
  // an empty element, or that carry stray characters. The percent sign itself is optional.
  for (const char* bad : {"", "50%", "10%,50%", "50%,10%,100%", "0%,100%", "10%,101%", "10%,,100%", "x%,100%",
                          "100%,100%x", "-5%,100%"}) {
    EXPECT_FALSE(ParseWaves(bad)) << bad;
  }
}

TEST(RolloutOptions, FailureLimitAndAllowedCount) {
  struct Case {
    const char* text;
    size_t devices;
    int64_t allowed;
  };
  // A percentage is rounded down here, unlike the wave shares: 10% of 19 devices is 1.9 and allows
  // 1 failure, and 10% of 9 is 0.9 and allows none.
  const std::vector<Case> cases = {{"0", 100, 0}, {"2", 100, 2},  {"10%", 100, 10}, {"10%", 19, 1},
                                   {"10%", 9, 0}, {"100%", 7, 7}, {"0%", 50, 0}};
  for (const auto& c : cases) {
    auto limit = ParseFailureLimit(c.text);
    ASSERT_TRUE(limit) << c.text;
    EXPECT_EQ(AllowedFailures(*limit, c.devices), c.allowed) << c.text << " of " << c.devices;
    // The limit must turn back into the text it came from, so the percent form may not be resolved
    // to a count while parsing.
    EXPECT_EQ(FailureLimitText(*limit), c.text);
  }
  for (const char* bad : {"", "%", "-1", "101%", "1.5", "two", "3%%"}) EXPECT_FALSE(ParseFailureLimit(bad)) << bad;
}

TEST(RolloutOptions, Durations) {
  struct Case {
    const char* text;
    std::chrono::milliseconds value;
  };
  for (const auto& c : std::vector<Case>{{"0", 0ms}, {"500ms", 500ms}, {"30s", 30s}, {"5m", 5min}, {"1h", 1h}}) {
    EXPECT_EQ(ParseDuration(c.text).value(), c.value) << c.text;
    // The round trip compares values and not texts, which leaves DurationText free to pick another
    // unit for the same span.
    EXPECT_EQ(ParseDuration(DurationText(c.value)).value(), c.value) << c.text;
  }
  // A bare number is refused because its unit would be unclear; "0" above is accepted since it
  // means the same in each unit.
  for (const char* bad : {"", "5", "s", "1.5s", "-3s", "3d", "10 s"}) EXPECT_FALSE(ParseDuration(bad)) << bad;
}

TEST(RolloutRules, JudgeEachAnswer) {
  struct Case {
    long status;
    int attempts;
    int64_t retries;
    Verdict verdict;
  };
  // Retries count the attempts after the first. With 2 retries, a 500 on attempt 2 is tried again,
  // while a 503 on attempt 3 is final. Success is 201 alone, so 200 and 204 fail, and 501 fails at
  // once although other 5xx answers are retried.
  const std::vector<Case> cases = {
      {201, 1, 2, Verdict::Ok},    {200, 1, 2, Verdict::Fail},  {204, 1, 2, Verdict::Fail},  {400, 1, 2, Verdict::Fail},
      {401, 1, 2, Verdict::Fail},  {404, 1, 2, Verdict::Fail},  {501, 1, 2, Verdict::Fail},  {0, 1, 2, Verdict::Retry},
      {429, 1, 2, Verdict::Retry}, {500, 2, 2, Verdict::Retry}, {502, 1, 2, Verdict::Retry}, {503, 3, 2, Verdict::Fail},
      {504, 1, 0, Verdict::Fail},  {201, 3, 2, Verdict::Ok},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Judge({c.status, std::nullopt}, c.attempts, c.retries), c.verdict)
        << c.status << " after " << c.attempts << " attempts";
  }
}

TEST(RolloutRules, RetryWaits) {
  struct Case {
    int attempts;
    std::optional<std::string> retryAfter;
    std::chrono::milliseconds wait;
  };
  // The back-off starts at 500 ms and doubles with each attempt: attempt 5 waits 8 s, and attempt
  // 6 would wait 16 s but is capped at 10 s. Attempt 40 shows that the doubling does not overflow.
  // A wait in seconds sent by the hub replaces the back-off and has its own cap, so 120 becomes 60
  // s.
  const std::vector<Case> cases = {
      {1, std::nullopt, 500ms},
      {2, std::nullopt, 1s},
      {3, std::nullopt, 2s},
      {5, std::nullopt, 8s},
      {6, std::nullopt, 10s},
      {40, std::nullopt, 10s},
      {1, "3", 3s},
      {4, "0", 0s},
      {1, "120", 60s},
      {1, " 7 ", 7s},
      {2, "soon", 1s},  // not seconds: the back-off
      {1, "Wed, 21 Oct 2015 07:28:00 GMT", 500ms},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RetryDelay(c.attempts, c.retryAfter), c.wait) << c.attempts << " " << c.retryAfter.value_or("-");
  }
}

TEST(RolloutRules, StopRule) {
  struct Case {
    StopState state;
    std::optional<std::string> reason;
  };
  // Reaching the limit is still allowed; only exceeding it stops the rollout. A canary wave
  // ignores the limit, so one failure stops it even with 5 allowed.
  const std::vector<Case> cases = {
      {{.canaryWave = true, .failures = 0, .allowed = 0}, std::nullopt},
      {{.canaryWave = true, .failures = 1, .allowed = 5}, "the canary failed"},
      {{.canaryWave = false, .failures = 2, .allowed = 2}, std::nullopt},
      {{.canaryWave = false, .failures = 3, .allowed = 2}, "3 devices failed, more than the 2 allowed"},
      {{.canaryWave = false, .failures = 1, .allowed = 0}, "1 devices failed, more than the 0 allowed"},
  };
  for (const auto& c : cases) EXPECT_EQ(StopReason(c.state), c.reason) << c.state.failures;
}

TEST(RolloutPlan, IdentifierAndTime) {
  EXPECT_EQ(RolloutId(1767225600, 0xbeef), "20260101T000000Z-beef");
  // Only the low 16 bits of the second argument are used, as four hex digits: 0x1ffff gives ffff,
  // and 7 below is padded to 0007.
  EXPECT_EQ(RolloutId(1767225661, 0x1ffff), "20260101T000101Z-ffff");
  EXPECT_EQ(RolloutId(0, 7), "19700101T000000Z-0007");
  EXPECT_EQ(UtcTime(1767225661), "2026-01-01T00:01:01Z");
}

}  // namespace
}  // namespace kesu::cmd::rollout
