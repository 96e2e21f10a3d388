// The rollout's health gate: which log lines the --fail-on patterns find, and
// the verdict per device after a watch, with the broker and the wait handed in
// (a stream that records its subjects, a wait that delivers the messages).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cmd/rollout/health_gate.hpp"
#include "cmd/shared/log_source.hpp"

namespace kesu::cmd::rollout {
namespace {

using namespace std::chrono_literals;

// Exercises the health gate with no network and no real waiting. The pattern tests hand payloads
// straight to LogPatterns, through a helper that reports a bad pattern as a test failure and goes
// on with an empty set. The watch tests give WatchHealth a FakeBroker's access and a
// DeliveringWait's wait: connecting stores the gate's callbacks in the broker, and the wait then
// calls them directly. Messages therefore arrive after subscribing and before the verdicts, which
// makes the outcome independent of timing.
LogPatterns compiled(const std::vector<std::string>& patterns) {
  auto result = LogPatterns::Compile(patterns);
  EXPECT_TRUE(result) << result.error();
  return result ? *result : LogPatterns();
}

TEST(RolloutHealthPatterns, InvalidPatternRefusedByName) {
  auto result = LogPatterns::Compile({"panic", "fatal(", "oom"});
  ASSERT_FALSE(result);
  // Only the part naming the pattern is compared; the detail after the colon is left open.
  EXPECT_TRUE(result.error().starts_with("invalid --fail-on pattern \"fatal(\": ")) << result.error();
  EXPECT_TRUE(LogPatterns::Compile({}));
}

TEST(RolloutHealthPatterns, FirstMatchingLine) {
  const std::string longLine = std::string(30000, 'x') + " ERROR at the end";
  struct Case {
    const char* name;
    std::vector<std::string> patterns;
    std::string payload;
    std::optional<std::string> line;
  };
  // In the last case the only word edge before an "x" is at offset 0, where "xx" follows, so
  // nothing matches. A search starting afresh at offset 1536 would take "xy" for the start of a
  // word and report a false match.
  const Case cases[] = {
      {"anywhere in the line", {"ERR"}, "boot: ERROR 5", "boot: ERROR 5"},
      {"no pattern finds it", {"panic", "oom"}, "all good", std::nullopt},
      {"second of several patterns", {"panic", "o+m"}, "killed: ooom", "killed: ooom"},
      {"the matching line of several", {"ERROR"}, "start\nERROR one\nERROR two\n", "ERROR one"},
      {"anchors hold per line", {"^E$"}, "xE\nE\nEx", "E"},
      {"ECMAScript classes", {R"(\d{3} failed)"}, "step 404 failed", "step 404 failed"},
      {"case matters", {"error"}, "ERROR", std::nullopt},
      {"no patterns", {}, "ERROR", std::nullopt},
      {"far into a long line", {"ERROR at the end$"}, longLine, longLine},
      // A pattern that recurses once per character must not exhaust the stack.
      {"long line, pattern without match", {"^(x|y)*z"}, std::string(100000, 'x'), std::nullopt},
      // Windows of a long line keep its real start, end and word edges.
      {"start only at the line's start", {"^x"}, "y" + std::string(5000, 'x'), std::nullopt},
      {"end only at the line's end", {"x$"}, std::string(5000, 'x') + "y", std::nullopt},
      {"word edge across a window's start",
       {R"(\bxy)"},
       std::string(1536, 'x') + "xy" + std::string(3000, 'z'),
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto match = compiled(c.patterns).FirstMatch(c.payload);
    // Stops here on a mismatch, because the comparison below dereferences the match whenever a
    // line is expected.
    ASSERT_EQ(match.has_value(), c.line.has_value());
    if (c.line) {
      EXPECT_EQ(std::string(*match), *c.line);
    }
  }
}

// A broker that remembers what was subscribed and refuses what it is told to.
struct FakeBroker {
  // Holds accepted subscriptions only, in the order they were made; refused subjects are left out.
  std::vector<std::string> subjects;
  std::set<std::string> refused;
  std::optional<std::string> connectError;
  // Counts attempts, including those that connectError turns down.
  int connects = 0;
  // Filled by a successful connect. A wait that delivers messages depends on it, so it must run
  // after the connect.
  net::LogStreamEvents events;

  // The stream belongs to the code under test and may be gone when a test looks at the results, so
  // it records into the broker, which must outlive it.
  class Stream final : public net::LogStream {
   public:
    explicit Stream(FakeBroker& broker) : broker_(broker) {}
    std::expected<void, std::string> Subscribe(const std::string& subject) override {
      if (broker_.refused.contains(subject)) {
        return std::unexpected("Permissions Violation for Subscription to \"" + subject + "\"");
      }
      broker_.subjects.push_back(subject);
      return {};
    }

   private:
    FakeBroker& broker_;
  };

  // The connect function captures this broker by pointer, so the access must not be used after the
  // broker is gone.
  LogBrokerAccess Access() {
    return {
        .address = "nats://127.0.0.1:4222",
        .token = "token",
        .tenantId = "T",
        .connect = [this](const std::string&, const std::string&,
                          net::LogStreamEvents given) -> std::expected<std::unique_ptr<net::LogStream>, std::string> {
          ++connects;
          if (connectError) return std::unexpected(*connectError);
          events = std::move(given);
          return std::make_unique<Stream>(*this);
        }};
  }
};

struct Message {
  std::string subject;
  std::string payload;
};

// A wait that delivers `messages` as if they arrived during the watch.
struct DeliveringWait {
  FakeBroker& broker;
  std::vector<Message> messages;
  bool lose = false;       // the connection drops during the watch
  bool interrupt = false;  // the user stops the rollout during the watch
  std::chrono::milliseconds waited{0};

  // The returned function refers to this object, which must stay alive while the function is in
  // use.
  WatchWait Wait() {
    return [this](std::chrono::milliseconds duration) {
      waited = duration;
      // Messages are delivered whatever was subscribed, so the gate itself has to ignore subjects
      // outside its watch.
      for (const auto& m : messages) broker.events.message(m.subject, m.payload, false);
      // The loss comes after the messages, so lines that matched before it are already known to
      // the gate.
      if (lose) broker.events.disconnected();
      // False tells the gate that the watch was cut short by the user.
      return !interrupt;
    };
  }
};

// With requireLogs set, a silent device fails, and watchText is the duration as it appears in that
// reason.
const HealthGate kGate{.watch = 60s, .watchText = "60s", .failOn = {"ERROR"}, .requireLogs = true};

std::vector<std::pair<Health, std::string>> summary(const WatchResult& result) {
  std::vector<std::pair<Health, std::string>> out;
  for (const auto& v : result.verdicts) out.emplace_back(v.health, v.reason);
  return out;
}

TEST(RolloutHealthWatch, VerdictPerDevice) {
  FakeBroker broker;
  DeliveringWait wait{broker,
                      {{"T.a", "booting\nERROR: no sensor\n"},
                       {"T.a", "ERROR later"},
                       {"T.b", "fine"},
                       {"T.c", "ERROR of a device not watched"},
                       {"U.d", "ERROR of another tenant"}}};
  // Device "a" keeps its first matching line although a later message matches too. "d" counts as
  // silent, because the only message with its name came under tenant U.
  auto result = WatchHealth({"a", "b", "d"}, kGate, compiled(kGate.failOn), broker.Access(), wait.Wait());
  EXPECT_EQ(broker.subjects, (std::vector<std::string>{"T.a", "T.b", "T.d"}));
  EXPECT_EQ(wait.waited, 60s);
  EXPECT_FALSE(result.failure);
  EXPECT_FALSE(result.interrupted);
  using V = std::vector<std::pair<Health, std::string>>;
  EXPECT_EQ(summary(result), (V{{Health::Failed, "health: log matched: ERROR: no sensor"},
                                {Health::Passed, ""},
                                {Health::Failed, "health: no log line in 60s"}}));
  EXPECT_EQ(result.verdicts[0].line, "ERROR: no sensor");

  // Without --require-logs silence passes.
  HealthGate quiet = kGate;
  quiet.requireLogs = false;
  // The broker is reused and its subjects keep growing, so the subscriptions had to be checked
  // before this second watch.
  DeliveringWait none{broker, {}};
  auto silent = WatchHealth({"d"}, quiet, compiled(quiet.failOn), broker.Access(), none.Wait());
  EXPECT_EQ(summary(silent), (V{{Health::Passed, ""}}));
}

TEST(RolloutHealthWatch, MatchedLineCutAtTwoHundredCharacters) {
  FakeBroker broker;
  // Two-byte characters: the cut must count characters and never split one.
  std::string line = "ERROR ";
  for (int i = 0; i < 300; ++i) line += "\xc3\xa9";
  DeliveringWait wait{broker, {{"T.a", line}}};
  auto result = WatchHealth({"a"}, kGate, compiled(kGate.failOn), broker.Access(), wait.Wait());
  ASSERT_EQ(result.verdicts.size(), 1u);
  std::string expected = "ERROR ";
  // The prefix "ERROR " has 6 characters, so 194 more make 200. That is 394 bytes, which a cut
  // counting bytes would not reach.
  for (int i = 0; i < 194; ++i) expected += "\xc3\xa9";
  EXPECT_EQ(result.verdicts[0].line, expected);
  EXPECT_EQ(result.verdicts[0].reason, "health: log matched: " + expected);
}

TEST(RolloutHealthWatch, LargeWaveSharesTheTenantsWildcard) {
  FakeBroker broker;
  std::vector<std::string> ids;
  // The inclusive bound gives one id more than the limit for separate subscriptions, the smallest
  // wave that must switch to the wildcard.
  for (size_t i = 0; i <= shared::kMostDeviceSubscriptions; ++i) ids.push_back("dev" + std::to_string(i));
  // The wildcard also brings in "stranger", which is not part of the wave and must not add a
  // failure.
  DeliveringWait wait{broker, {{"T.dev3", "ERROR"}, {"T.stranger", "ERROR"}, {"T.dev5", "up"}}};
  HealthGate gate = kGate;
  // Most devices stay silent here; with logs required they would fail too and hide the one real
  // match.
  gate.requireLogs = false;
  auto result = WatchHealth(ids, gate, compiled(gate.failOn), broker.Access(), wait.Wait());
  EXPECT_EQ(broker.subjects, (std::vector<std::string>{"T.*"}));
  ASSERT_EQ(result.verdicts.size(), ids.size());
  size_t failed = 0;
  for (const auto& v : result.verdicts) failed += v.health == Health::Failed;
  EXPECT_EQ(failed, 1u);
  // Verdicts follow the order of the ids, so index 3 is "dev3".
  EXPECT_EQ(result.verdicts[3].health, Health::Failed);
}

TEST(RolloutHealthWatch, BrokerFailuresLeaveHealthUnknown) {
  struct Case {
    const char* name;
    std::optional<std::string> connectError;
    std::set<std::string> refused;
    bool lose;
    std::string failure;
    // Zero means the failure came before the watch began, so no time was spent waiting.
    int waits;  // how often the watch waited
  };
  const Case cases[] = {
      {"unreachable",
       "No server available for connection",
       {},
       false,
       "health watch: No server available for connection",
       0},
      {"subscription refused",
       std::nullopt,
       {"T.b"},
       false,
       "health watch: Permissions Violation for Subscription to \"T.b\"",
       0},
      {"connection lost during the watch",
       std::nullopt,
       {},
       true,
       "health watch: lost the connection to the log broker",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBroker broker;
    broker.connectError = c.connectError;
    broker.refused = c.refused;
    // The message is set up in every case but delivered only in the last, as the other two never
    // get as far as waiting.
    DeliveringWait wait{broker, {{"T.a", "ERROR seen before the loss"}}, c.lose};
    int waits = 0;
    // Wraps the delivering wait to count its calls; the inner function is kept in the lambda
    // itself.
    auto counted = [&, inner = wait.Wait()](std::chrono::milliseconds d) {
      ++waits;
      return inner(d);
    };
    auto result = WatchHealth({"a", "b"}, kGate, compiled(kGate.failOn), broker.Access(), counted);
    EXPECT_EQ(result.failure, std::optional<std::string>(c.failure));
    EXPECT_EQ(waits, c.waits);
    // Even when the broker cannot be reached, each device still gets a verdict.
    ASSERT_EQ(result.verdicts.size(), 2u);
    // What matched before the loss still fails; nothing else is judged.
    EXPECT_EQ(result.verdicts[0].health, c.lose ? Health::Failed : Health::Unknown);
    // Device "b" sent nothing, which kGate would fail after a full watch; a broken watch cannot
    // prove silence, so it stays unknown.
    EXPECT_EQ(result.verdicts[1].health, Health::Unknown);
  }
}

TEST(RolloutHealthWatch, InterruptedWatchJudgesOnlyWhatMatched) {
  FakeBroker broker;
  DeliveringWait wait{broker, {{"T.a", "ERROR"}}, false, true};
  auto result = WatchHealth({"a", "b"}, kGate, compiled(kGate.failOn), broker.Access(), wait.Wait());
  EXPECT_TRUE(result.interrupted);
  // A stop by the user is reported separately and does not count as a broker failure.
  EXPECT_FALSE(result.failure);
  EXPECT_EQ(result.verdicts[0].health, Health::Failed);
  EXPECT_EQ(result.verdicts[1].health, Health::Unknown);  // silent, but the watch did not run its course
}

TEST(RolloutHealthWatch, NoDeviceNoConnection) {
  FakeBroker broker;
  DeliveringWait wait{broker, {}};
  // An empty wave has nothing to watch, so it must pass even where no broker could be reached.
  auto result = WatchHealth({}, kGate, compiled(kGate.failOn), broker.Access(), wait.Wait());
  EXPECT_EQ(broker.connects, 0);
  EXPECT_TRUE(result.verdicts.empty());
  EXPECT_FALSE(result.failure);
}

TEST(LogSource, SubjectOfDevices) {
  EXPECT_EQ(shared::DeviceOfSubject("T.dev", "T"), std::optional<std::string_view>("dev"));
  // The tenant must be the whole part before the dot: "TT.dev" starts with "T" but belongs to
  // another tenant, and a bare "T" names no device.
  EXPECT_EQ(shared::DeviceOfSubject("TT.dev", "T"), std::nullopt);
  EXPECT_EQ(shared::DeviceOfSubject("T", "T"), std::nullopt);
  EXPECT_EQ(shared::SubjectsForDevices("T", {"a", "b"}).subjects, (std::vector<std::string>{"T.a", "T.b"}));
  EXPECT_FALSE(shared::SubjectsForDevices("T", {"a", "b"}).filtered);
}

}  // namespace
}  // namespace kesu::cmd::rollout
