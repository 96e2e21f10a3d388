// The rollout engine driven by a scripted network on a clock of its own:
// waves, the parallel cap, retries and their waits, the stop rules, the
// user's stop, an expired login, the journal read back, and the hooks before
// a POST and after a wave.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "cmd/rollout/engine.hpp"
#include "cmd/rollout/journal.hpp"

namespace kesu::cmd::rollout {
namespace {

using namespace std::chrono_literals;
using SteadyTime = std::chrono::steady_clock::time_point;

// An answer, or no answer (status 0, `failure` its text), after `latency`.
struct Scripted {
  long status = 201;
  std::string retryAfter;
  std::string failure = "connection refused";
  std::chrono::milliseconds latency = 20ms;
};

// Answers each device's requests in turn from its script (the last one
// repeats; unscripted devices get 201); the time moves only in Wait.
class ScriptedNetwork final : public net::Exchange {
 public:
  std::map<std::string, std::vector<Scripted>> scripts;  // by URL
  struct Sent {
    std::string method, url;
    SteadyTime at;
  };
  std::vector<Sent> sent;
  size_t mostInFlight = 0;
  std::function<void()> onAnswers;  // called as answers are handed back
  SteadyTime now{};

  void Start(uint64_t tag, net::HttpRequest request) override {
    auto& script = scripts[request.url];
    const size_t turn = turns_[request.url]++;
    const Scripted answer = script.empty() ? Scripted{} : script[std::min(turn, script.size() - 1)];
    sent.push_back({request.method, request.url, now});
    pending_.push_back({tag, now + answer.latency, answer});
    mostInFlight = std::max(mostInFlight, pending_.size());
  }

  std::vector<net::Completion> Wait(std::chrono::milliseconds most) override {
    SteadyTime until = now + most;
    SteadyTime first = until;
    for (const auto& p : pending_) first = std::min(first, p.due);
    now = first;
    std::vector<net::Completion> done;
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->due > now) {
        ++it;
        continue;
      }
      net::Completion finished{it->tag, std::unexpected("Post \"...\": " + it->answer.failure), it->answer.failure};
      if (it->answer.status != 0) {
        net::HttpResponse response;
        response.status = it->answer.status;
        response.statusLine = statusLine(it->answer.status);
        if (!it->answer.retryAfter.empty()) response.headers.emplace_back("retry-after", it->answer.retryAfter);
        finished.result = response;
        finished.cause.clear();
      }
      done.push_back(std::move(finished));
      it = pending_.erase(it);
    }
    if (!done.empty() && onAnswers) onAnswers();
    return done;
  }

  size_t SentTo(const std::string& url) const {
    size_t n = 0;
    for (const auto& s : sent) n += s.url == url ? 1 : 0;
    return n;
  }

 private:
  static std::string statusLine(long status) {
    static const std::map<long, std::string> reasons = {
        {201, "Created"}, {400, "Bad Request"}, {429, "Too Many Requests"}, {503, "Service Unavailable"}};
    auto found = reasons.find(status);
    return std::to_string(status) + (found == reasons.end() ? "" : " " + found->second);
  }
  struct Pending {
    uint64_t tag;
    SteadyTime due;
    Scripted answer;
  };
  std::vector<Pending> pending_;
  std::map<std::string, size_t> turns_;
};

// Keeps the journal's lines in memory and what was shown.
class Recorder final : public Observer {
 public:
  std::vector<std::string> lines;
  std::vector<std::string> shown;
  std::function<void()> onRecord;
  bool failWrites = false;
  size_t writes = 0;
  std::map<size_t, size_t> recorded, shownEnds;  // device lines on record, and ends shown, per device

  std::expected<void, std::string> Record(const std::vector<std::string>& batch) override {
    if (failWrites) return std::unexpected("cannot write the journal: no space left on device");
    ++writes;
    lines.insert(lines.end(), batch.begin(), batch.end());
    for (const auto& line : batch) {
      const auto at = line.starts_with("{\"event\":\"device\"") ? line.find("\"device\":\"d") : std::string::npos;
      if (at != std::string::npos) ++recorded[std::stoul(line.substr(at + 11))];
    }
    if (onRecord) onRecord();
    return {};
  }
  void DeviceEnded(const DeviceEnd& end) override {
    // A device counts only once its line is on record.
    EXPECT_LT(shownEnds[end.index]++, recorded[end.index]) << "device " << end.index << " shown before recorded";
    shown.push_back(std::string(ResultText(end.result)) + " " + std::to_string(end.index) +
                    (end.error.empty() ? "" : ": " + end.error) +
                    (end.attempts > 1 ? " (" + std::to_string(end.attempts) + " attempts)" : ""));
  }
  void WaveEnded(const WaveEnd& wave, int waves) override {
    shown.push_back("wave " + std::to_string(wave.wave) + "/" + std::to_string(waves) + " " + std::to_string(wave.ok) +
                    " ok " + std::to_string(wave.failed) + " failed");
  }
  void Stopped(const std::string& reason) override { shown.push_back("stopped: " + reason); }
  void Progressed(const Progress&) override {}

  JournalState Journal() const {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return ParseJournal(text).value();
  }
};

std::string urlOf(size_t i) { return "https://hub/api/devices/d" + std::to_string(i) + "/containers"; }

struct Fixture {
  Plan plan;
  ScriptedNetwork network;
  Recorder recorder;
  bool interrupt = false;
  bool expired = false;
  Surroundings world{.network = network,
                     .now = [this] { return network.now; },
                     .interrupted = [this] { return interrupt; },
                     .loginExpired = [this] { return expired; },
                     .loginExpiredReason = "login expired",
                     .post =
                         [](const PlannedDevice& device) {
                           return net::HttpRequest{.method = "POST",
                                                   .url = "https://hub/api/devices/" + device.id + "/containers"};
                         }};

  explicit Fixture(size_t devices, Options options = {}) {
    plan.id = "R1";
    plan.options = options;
    for (size_t i = 0; i < devices; ++i) plan.devices.push_back({"d" + std::to_string(i), "", 1});
    AssignWaves(plan);
    recorder.lines.push_back(PlanJson(plan));
  }

  RunEnd Run(std::optional<int64_t> parallel = std::nullopt) {
    std::vector<size_t> all(plan.devices.size());
    for (size_t i = 0; i < all.size(); ++i) all[i] = i;
    return RunRollout(plan, all, parallel.value_or(plan.options.parallel), {}, world, recorder);
  }

  RunEnd Resume() {
    const JournalState journal = recorder.Journal();
    recorder.lines.push_back(ResumeJson(plan, "now", plan.options.parallel));
    return RunRollout(plan, Unsettled(journal), plan.options.parallel, journal.devices, world, recorder, journal.sent);
  }
};

TEST(RolloutEngine, WavesInOrderWithinTheParallelCap) {
  Fixture f(100, {.canary = 1, .waves = {10, 50, 100}, .parallel = 4});
  const RunEnd end = f.Run();
  EXPECT_EQ(end.state, EndState::Complete);
  EXPECT_EQ(end.ok, 100u);
  EXPECT_EQ(f.network.mostInFlight, 4u);
  ASSERT_EQ(f.network.sent.size(), 100u);
  for (size_t i = 0; i < 100; ++i) EXPECT_EQ(f.network.sent[i].url, urlOf(i));
  // A wave starts only after the one before it ended: the canary alone first.
  EXPECT_GT(f.network.sent[1].at, f.network.sent[0].at);
  std::vector<std::string> waves;
  for (const auto& line : f.recorder.shown) {
    if (line.starts_with("wave")) waves.push_back(line);
  }
  EXPECT_EQ(waves, (std::vector<std::string>{"wave 1/4 1 ok 0 failed", "wave 2/4 10 ok 0 failed",
                                             "wave 3/4 40 ok 0 failed", "wave 4/4 49 ok 0 failed"}));
  const auto journal = f.recorder.Journal();
  EXPECT_EQ(StateText(journal), "complete");
  EXPECT_EQ(CountResults(journal).ok, 100u);
  EXPECT_TRUE(Unsettled(journal).empty());
}

TEST(RolloutEngine, EndsCloseTogetherShareOneWrite) {
  // Sixteen answers spread over 10 ms: gathered into one write, then the
  // wave line and the end line.
  Fixture f(16, {.canary = 0, .parallel = 16});
  for (size_t i = 0; i < 16; ++i) f.network.scripts[urlOf(i)] = {{.latency = 20ms + std::chrono::milliseconds(i % 10)}};
  f.Run();
  EXPECT_EQ(f.recorder.writes, 3u);
  EXPECT_EQ(CountResults(f.recorder.Journal()).ok, 16u);
}

TEST(RolloutEngine, PausesBetweenWavesOnly) {
  Fixture f(3, {.canary = 1, .waves = {50, 100}, .pause = 30s});
  f.Run();
  ASSERT_EQ(f.network.sent.size(), 3u);
  EXPECT_GE(f.network.sent[1].at - f.network.sent[0].at, 30s);
  EXPECT_GE(f.network.sent[2].at - f.network.sent[1].at, 30s);
  EXPECT_LT(f.network.sent[2].at - f.network.sent[0].at, 61s);
}

TEST(RolloutEngine, RetriesWaitAndCountAttempts) {
  Fixture f(3, {.canary = 0, .retries = 2});
  f.network.scripts[urlOf(0)] = {{.status = 503}, {.status = 201}};
  f.network.scripts[urlOf(1)] = {{.status = 429, .retryAfter = "7"}, {.status = 0}, {.status = 201}};
  f.network.scripts[urlOf(2)] = {{.status = 0}};
  f.plan.options.maxFailures = {5, false};
  const RunEnd end = f.Run();
  EXPECT_EQ(end.ok, 2u);
  EXPECT_EQ(end.failed, 1u);
  EXPECT_EQ(end.state, EndState::Stopped);  // a failure leaves the rollout incomplete
  EXPECT_EQ(f.network.SentTo(urlOf(0)), 2u);
  EXPECT_EQ(f.network.SentTo(urlOf(1)), 3u);
  EXPECT_EQ(f.network.SentTo(urlOf(2)), 3u);
  // The waits: Retry-After's seven seconds, then the back-off's second.
  std::vector<SteadyTime> times;
  for (const auto& s : f.network.sent) {
    if (s.url == urlOf(1)) times.push_back(s.at);
  }
  EXPECT_EQ(times[1] - times[0], 20ms + 7s);
  EXPECT_EQ(times[2] - times[1], 20ms + 1s);
  EXPECT_NE(std::find(f.recorder.shown.begin(), f.recorder.shown.end(), "failed 2: connection refused (3 attempts)"),
            f.recorder.shown.end());
  const auto journal = f.recorder.Journal();
  EXPECT_EQ(journal.devices[1]->attempts, 3);
  EXPECT_EQ(journal.devices[2]->error, "connection refused");
}

TEST(RolloutEngine, OtherStatusesFailAtOnce) {
  Fixture f(1, {.canary = 0, .retries = 5});
  f.network.scripts[urlOf(0)] = {{.status = 400}};
  f.Run();
  EXPECT_EQ(f.network.sent.size(), 1u);
  EXPECT_EQ(f.recorder.Journal().devices[0]->error, "400 Bad Request");
}

TEST(RolloutEngine, CanaryFailureStopsBeforeTheNextWave) {
  Fixture f(10, {.canary = 1, .maxFailures = {100, true}});
  f.network.scripts[urlOf(0)] = {{.status = 400}};
  const RunEnd end = f.Run();
  EXPECT_EQ(end.state, EndState::Stopped);
  EXPECT_EQ(end.reason, "the canary failed");
  EXPECT_EQ(f.network.sent.size(), 1u);
  EXPECT_EQ(end.notStarted, 9u);
  EXPECT_EQ(Unsettled(f.recorder.Journal()).size(), 10u);
}

TEST(RolloutEngine, MaxFailuresStopsStartingButLetsInFlightFinish) {
  // Devices 0..9 in one wave, 2 at once; every device fails; one failure allowed.
  Fixture f(10, {.canary = 0, .maxFailures = {1, false}, .parallel = 2, .retries = 0});
  for (size_t i = 0; i < 10; ++i) f.network.scripts[urlOf(i)] = {{.status = 400, .latency = (i + 1) * 10ms}};
  const RunEnd end = f.Run();
  EXPECT_EQ(end.reason, "2 devices failed, more than the 1 allowed");
  // d0 ends first (d1 in flight, d2 started), d1 second: the rule fires; d2 finishes.
  EXPECT_EQ(f.network.sent.size(), 3u);
  EXPECT_EQ(end.failed, 3u);
  EXPECT_EQ(end.notStarted, 7u);
}

TEST(RolloutEngine, UserStopDrainsAndDropsRetries) {
  Fixture f(6, {.canary = 0, .parallel = 3});
  f.network.scripts[urlOf(1)] = {{.status = 503}};
  f.network.onAnswers = [&f] { f.interrupt = true; };  // as the first answers arrive
  const RunEnd end = f.Run();
  EXPECT_EQ(end.state, EndState::Interrupted);
  EXPECT_EQ(f.network.sent.size(), 3u);  // no new device, no retry
  EXPECT_EQ(end.ok, 2u);
  EXPECT_EQ(end.failed, 1u);
  EXPECT_EQ(end.notStarted, 3u);
  EXPECT_EQ(StateText(f.recorder.Journal()), "interrupted");
}

TEST(RolloutEngine, ExpiredLoginStopsBeforeAWave) {
  Fixture f(5, {.canary = 1});
  f.recorder.onRecord = [&f] { f.expired = true; };
  const RunEnd end = f.Run();
  EXPECT_EQ(end.reason, "login expired");
  EXPECT_EQ(f.network.sent.size(), 1u);
}

TEST(RolloutEngine, ResumeSendsOnlyWhatDidNotEndOk) {
  Fixture f(10, {.canary = 0, .maxFailures = {0, false}, .parallel = 1, .retries = 0});
  f.network.scripts[urlOf(3)] = {{.status = 400}, {.status = 201}};
  RunEnd end = f.Run();
  EXPECT_EQ(end.state, EndState::Stopped);
  EXPECT_EQ(f.network.sent.size(), 4u);
  f.network.sent.clear();
  end = f.Resume();
  EXPECT_EQ(end.state, EndState::Complete);
  EXPECT_EQ(end.ok, 10u);
  ASSERT_EQ(f.network.sent.size(), 7u);
  EXPECT_EQ(f.network.sent[0].url, urlOf(3));
  EXPECT_EQ(f.network.sent[6].url, urlOf(9));
  EXPECT_EQ(StateText(f.recorder.Journal()), "complete");
}

TEST(RolloutEngine, JournalThatCannotBeWrittenStops) {
  Fixture f(4, {.canary = 0, .parallel = 1});
  f.recorder.failWrites = true;
  const RunEnd end = f.Run();
  EXPECT_EQ(end.state, EndState::Stopped);
  EXPECT_EQ(end.reason, "cannot write the journal: no space left on device");
  // The place freed by the first end was filled before its line failed to be
  // written; nothing is started after that.
  EXPECT_EQ(f.network.sent.size(), 2u);
}

TEST(RolloutEngine, HookBeforePostMayEndADeviceAndKeepsThePreviousSet) {
  Fixture f(3, {.canary = 0});
  f.world.pre.request = [](const PlannedDevice& device) {
    return net::HttpRequest{.method = "GET", .url = "https://hub/get/" + device.id};
  };
  f.network.scripts["https://hub/get/d1"] = {{.status = 0}};  // no answer: the POST goes ahead
  f.world.pre.judge = [](const PlannedDevice& device, const Answer& answer) {
    PreStep::Verdict verdict;
    if (answer) verdict.previous = R"({"containers":[]})";
    if (device.id == "d2") verdict.end = Result::NotStarted;  // left alone
    return verdict;
  };
  f.Run();
  EXPECT_EQ(f.network.SentTo(urlOf(0)), 1u);
  EXPECT_EQ(f.network.SentTo(urlOf(1)), 1u);
  EXPECT_EQ(f.network.SentTo(urlOf(2)), 0u);
  EXPECT_EQ(f.network.sent.size(), 5u);
  const auto journal = f.recorder.Journal();
  EXPECT_EQ(journal.devices[0]->previous, R"({"containers":[]})");
  EXPECT_FALSE(journal.devices[1]->previous);
  EXPECT_EQ(journal.devices[2]->result, Result::NotStarted);
}

// A POST the hub applied while its end went unrecorded (the process was
// killed with it in flight) or was recorded as a failure (the answer was
// lost): on resume the read finds the new set, and the device must end ok
// with the set it ran before, or an undo would leave it on the new one.
TEST(RolloutEngine, ResumeAfterAnUnrecordedPostKeepsTheSetFromBefore) {
  Fixture f(3, {.canary = 0, .maxFailures = {100, true}, .parallel = 1, .retries = 0});
  const std::string before = R"({"containers":[{"image_ref":"app:1","name":"app"}]})";
  const std::string after = R"({"containers":[{"image_ref":"app:2","name":"app"}]})";
  bool applied = false;  // what the hub's devices run now
  f.world.pre.request = [](const PlannedDevice& device) {
    return net::HttpRequest{.method = "GET", .url = "https://hub/get/" + device.id};
  };
  f.world.pre.judge = [&](const PlannedDevice&, const Answer&) {
    PreStep::Verdict verdict;
    verdict.previous = applied ? after : before;
    if (applied) verdict.end = Result::Unchanged;
    return verdict;
  };
  f.network.scripts[urlOf(2)] = {{.status = 0, .failure = "connection reset"}};
  // Every sending line is on record before its device's POST leaves.
  std::map<std::string, size_t> postsWhenRecorded;
  f.recorder.onRecord = [&] {
    for (const auto& line : f.recorder.lines) {
      if (!line.starts_with("{\"event\":\"sending\"")) continue;
      const std::string device = line.substr(line.find("\"device\":\"") + 10, 2);
      postsWhenRecorded.emplace(device, f.network.SentTo(urlOf(device[1] - '0')));
    }
  };
  f.Run();
  ASSERT_EQ(postsWhenRecorded.size(), 3u);
  for (const auto& [device, posts] : postsWhenRecorded) EXPECT_EQ(posts, 0u) << device;
  // Killed with d1's POST in flight: its end never reached the journal.
  std::erase_if(f.recorder.lines, [](const std::string& line) {
    return line.find("\"event\":\"device\",\"rollout\":\"R1\",\"wave\":1,\"device\":\"d1\"") != std::string::npos ||
           line.starts_with("{\"event\":\"end\"");
  });
  applied = true;
  f.network.sent.clear();
  const RunEnd end = f.Resume();
  EXPECT_EQ(end.ok, 3u);
  EXPECT_EQ(end.unchanged, 0u);
  for (const auto& sent : f.network.sent) EXPECT_EQ(sent.method, "GET") << sent.url;
  const auto journal = f.recorder.Journal();
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(journal.devices[i]->result, Result::Ok) << i;
    EXPECT_EQ(journal.devices[i]->previous, before) << i;
  }
}

TEST(RolloutEngine, GateAfterAWaveMayFailDevicesAndStop) {
  Fixture f(5, {.canary = 1, .maxFailures = {10, false}});
  std::vector<std::vector<size_t>> gated;
  f.world.gate = [&gated](int wave, const std::vector<DeviceEnd>& ok) {
    std::vector<size_t> indices;
    for (const auto& end : ok) indices.push_back(end.index);
    gated.push_back(indices);
    GateVerdict verdict;
    if (wave == 2) {
      verdict.changed.push_back(
          {.index = ok[0].index, .result = Result::Failed, .error = "health: log matched: panic", .health = "failed"});
      verdict.stop = "health watch: broker gone";
    }
    return verdict;
  };
  const RunEnd end = f.Run();
  ASSERT_EQ(gated.size(), 2u);
  EXPECT_EQ(gated[0], std::vector<size_t>{0});
  EXPECT_EQ(gated[1].size(), 4u);
  EXPECT_EQ(end.reason, "health watch: broker gone");
  EXPECT_EQ(end.failed, 1u);
  const auto journal = f.recorder.Journal();
  EXPECT_EQ(journal.devices[1]->result, Result::Failed);
  EXPECT_EQ(journal.devices[1]->health, "failed");
  EXPECT_EQ(CountWave(journal, 2).failed, 1u);
}

}  // namespace
}  // namespace kesu::cmd::rollout
