// The safety of `kesu rollout` against the fake hub and a real nats-server:
// the health gate after each wave (patterns, silent devices, a broker that
// refuses, a large wave through the tenant's wildcard, kept by resume), the
// devices left alone because they run the set already, and undo.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/hub_test.hpp"
#include "support/log_broker.hpp"

namespace kesu::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

std::string devicePage(size_t n) {
  json devices = json::array();
  for (size_t i = 0; i < n; ++i) {
    devices.push_back({{"DeviceUUID", "dev-" + std::to_string(i)}, {"DeviceName", "pump-" + std::to_string(i)}});
  }
  return devices.dump();
}

std::string rolloutIdOf(const std::string& out) {
  std::smatch match;
  static const std::regex plan("Rollout ([0-9]{8}T[0-9]{6}Z-[0-9a-f]{4}):");
  return std::regex_search(out, match, plan) ? match[1].str() : "";
}

// Publishes `lines` to their subjects every 20 ms until it goes away, so
// that a watch that starts at any moment hears them.
class Chatter {
 public:
  Chatter(const std::string& address, std::map<std::string, std::string> lines, const std::string& token)
      : thread_([this, address, lines = std::move(lines), token] {
          logs::Publisher publisher(address, token);
          while (!stop_) {
            for (const auto& [device, line] : lines) publisher.Send(std::string(logs::kTenant) + "." + device, line);
            publisher.Flush();
            std::this_thread::sleep_for(20ms);
          }
        }) {}
  ~Chatter() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class RolloutSafety : public HubTest {
 protected:
  RolloutSafety() {
    hub.On("GET", "/api/devices/*", Reply{404, "not found"});
    hub.On("POST", "/api/devices/*", Reply{201, ""});
  }
  // The broker of the profile's environment.
  void UseBroker(const std::string& address) {
    profile.logBrokers = {{"production", address}};
    WriteProfile();
  }
  std::vector<std::string> PostTargets() const {
    std::vector<std::string> targets;
    for (const auto& request : hub.Requests()) {
      if (request.method == "POST") targets.push_back(request.target);
    }
    return targets;
  }
  std::map<std::string, std::string> PostBodies() const {
    std::map<std::string, std::string> bodies;
    for (const auto& request : hub.Requests()) {
      if (request.method == "POST") bodies[request.target] = request.body;
    }
    return bodies;
  }
  std::filesystem::path JournalFile(const std::string& id) const {
    return home.Path() / ".local" / "state" / "kesu" / "rollouts" / (id + ".jsonl");
  }
  // Each device's latest line in the journal.
  std::map<std::string, json> LatestDeviceLines(const std::string& id) const {
    std::ifstream in(JournalFile(id));
    std::map<std::string, json> latest;
    for (std::string line; std::getline(in, line);) {
      auto event = json::parse(line, nullptr, false);
      if (event.is_object() && event.value("event", "") == "device") latest[event["device"]] = event;
    }
    return latest;
  }
  logs::NatsServer broker{{.token = "test-access-token"}};
  std::string brokerAddress = logs::plainAddress(broker.Port());
};

TEST_F(RolloutSafety, CanaryFailingItsHealthGateStopsBeforeWave2AndResumeKeepsTheGate) {
  hub.On("GET", "/api/groups/G1/devices", Reply{200, devicePage(3)});
  UseBroker(brokerAddress);
  Chatter chatter(brokerAddress, {{"dev-0", "boot\nkernel: out of memory (pid 7)"}, {"dev-1", "fine"}},
                  "test-access-token");
  const std::vector<std::string> start = {"rollout",   "start",     "-g",        "G1",
                                          "--waves",   "100%",      "--watch",   "1s",
                                          "--fail-on", "panic",     "--fail-on", "out of (memory|disk)",
                                          "c1",        "sensor:2.0"};
  RunResult r = Run(start);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  const std::string id = rolloutIdOf(r.out);
  ASSERT_FALSE(id.empty()) << r.out;
  const std::string failed = "failed pump-0 (dev-0): health: log matched: kernel: out of memory (pid 7)";
  EXPECT_EQ(r.out, "Rollout " + id + ": 3 devices of group G1 in 2 waves (1, 2)\n" +
                       "ok pump-0 (dev-0)\n"
                       "Watching the logs of 1 device for 1s\n" +
                       failed +
                       "\n"
                       "Wave 1 of 2: 0 ok, 1 failed\n"
                       "Rollout stopped: the canary failed\n"
                       "Rollout " +
                       id + " stopped: 0 ok, 1 failed, 2 not started\n");
  EXPECT_EQ(PostTargets(), std::vector<std::string>{"/api/devices/dev-0/containers"});
  auto latest = LatestDeviceLines(id);
  EXPECT_EQ(latest["dev-0"]["health"], "failed");
  EXPECT_EQ(latest["dev-0"]["logLine"], "kernel: out of memory (pid 7)");
  EXPECT_EQ(latest["dev-0"]["status"], 201);

  // The plan keeps the gate: the canary still logs the pattern, and fails again.
  RunResult resumed = Run({"rollout", "resume", id});
  EXPECT_EQ(resumed.status, 1) << resumed.out << resumed.err;
  EXPECT_NE(resumed.out.find(failed + "\n"), std::string::npos) << resumed.out;
  EXPECT_NE(resumed.out.find("Rollout stopped: the canary failed\n"), std::string::npos) << resumed.out;
  EXPECT_EQ(PostTargets().size(), 2u);
}

TEST_F(RolloutSafety, SilentDeviceFailsUnderRequireLogsWithHealthInJson) {
  UseBroker(brokerAddress);
  Chatter chatter(brokerAddress, {{"d-2", "hello"}}, "test-access-token");
  RunResult r = Run({"rollout", "start", "--devices", "-", "--canary", "0", "--max-failures", "5", "--watch", "1s",
                     "--require-logs", "--json", "c1", "img"},
                    "d-1\nd-2\n");
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("failed d-1: health: no log line in 1s\n"), std::string::npos) << r.err;
  std::map<std::string, json> health;
  for (const auto& line : Lines(r.out)) {
    auto event = json::parse(line);
    if (event["event"] == "device" && event.contains("health")) health[event["device"]] = event;
  }
  ASSERT_EQ(health.size(), 2u) << r.out;
  EXPECT_EQ(health["d-1"]["health"], "failed");
  EXPECT_EQ(health["d-1"]["result"], "failed");
  EXPECT_EQ(health["d-1"]["error"], "health: no log line in 1s");
  EXPECT_EQ(health["d-2"]["health"], "passed");
  EXPECT_EQ(health["d-2"]["result"], "ok");
  EXPECT_FALSE(health["d-2"].contains("previous"));
}

TEST_F(RolloutSafety, GateOptionsRefusedBeforeAnythingIsSent) {
  UseBroker(brokerAddress);
  struct Case {
    std::vector<std::string> flags;
    std::string line;
  };
  const Case cases[] = {
      {{"--watch", "1s", "--fail-on", "ok", "--fail-on", "fatal("}, "invalid --fail-on pattern \"fatal(\": "},
      {{"--fail-on", "panic"}, "--fail-on needs --watch"},
      {{"--require-logs"}, "--require-logs needs --watch"},
      {{"--watch", "soon"}, "invalid --watch: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<std::string> args = {"rollout", "start", "--devices", "-"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    args.insert(args.end(), {"c1", "img"});
    RunResult r = Run(args, "d-1\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.starts_with(c.line)) << r.out;
    EXPECT_EQ(Lines(r.out).size(), 1u) << r.out;
  }
  EXPECT_TRUE(hub.Requests().empty());
}

TEST_F(RolloutSafety, BrokerThatRefusesOrCannotBeReachedStopsTheRollout) {
  logs::NatsServer strict({.token = "",
                           .config = "authorization { users = [ { user: fleet, password: secret, permissions: { "
                                     "subscribe: { allow: [\"_INBOX.>\"] } } } ] }\n"});
  struct Case {
    std::string address;
    std::string stop;  // the beginning of the reason
  };
  const Case cases[] = {
      {"nats://fleet:secret@127.0.0.1:" + std::to_string(strict.Port()),
       "Rollout stopped: health watch: Permissions Violation for Subscription to \"" + std::string(logs::kTenant) +
           ".dev-0\""},
      {"nats://127.0.0.1:" + std::to_string(ClosedPort()), "Rollout stopped: health watch: "},
  };
  hub.On("GET", "/api/groups/G1/devices", Reply{200, devicePage(2)});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    UseBroker(c.address);
    const size_t postsBefore = PostTargets().size();
    RunResult r = Run({"rollout", "start", "-g", "G1", "--watch", "1s", "c1", "img"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const std::string id = rolloutIdOf(r.out);
    EXPECT_NE(r.out.find("\n" + c.stop), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Rollout " + id + " stopped: 1 ok, 0 failed, 1 not started\n"), std::string::npos) << r.out;
    EXPECT_EQ(PostTargets().size() - postsBefore, 1u);
    auto latest = LatestDeviceLines(id);
    EXPECT_EQ(latest["dev-0"]["result"], "ok");
    EXPECT_EQ(latest["dev-0"]["health"], "unknown");
  }
}

// The canary's watch, then a second connection of the same process for a wave past one
// subscription per device.
TEST_F(RolloutSafety, LargeWaveWatchedThroughTheTenantsWildcard) {
  hub.On("GET", "/api/groups/G1/devices", Reply{200, devicePage(20)});
  UseBroker(brokerAddress);
  Chatter chatter(brokerAddress,
                  {{"dev-7", "ERROR: sensor"}, {"stranger", "ERROR: not in the rollout"}, {"dev-3", "up"}},
                  "test-access-token");
  RunResult r = Run({"rollout", "start", "-g", "G1", "--canary", "1", "--max-failures", "5", "--watch", "1s",
                     "--fail-on", "ERROR", "c1", "img"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("Wave 1 of 2: 1 ok, 0 failed\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Watching the logs of 19 devices for 1s\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("failed pump-7 (dev-7): health: log matched: ERROR: sensor\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Wave 2 of 2: 18 ok, 1 failed\n"), std::string::npos) << r.out;
}

TEST_F(RolloutSafety, DevicesRunningTheSetAlreadyAreLeftAloneUnlessForced) {
  const std::string same = R"([{"name":"c1","image_ref":"sensor:2.0","state":"running"}])";
  hub.On("GET", "/api/devices/d-1/containers", Reply{200, same});
  hub.On("GET", "/api/devices/d-2/containers",
         Reply{200, R"({"containers":[{"name":"c1","image_ref":"sensor:2.0"}]})"});
  hub.On("GET", "/api/devices/d-3/containers", Reply{200, "Device busy"});
  hub.On("GET", "/api/devices/d-4/containers", Reply{200, R"([{"name":"c1","image_ref":"sensor:1.0"}])"});
  const std::string input = "d-1\nd-2\nd-3\nd-4\n";
  RunResult r =
      Run({"rollout", "start", "--devices", "-", "--canary", "0", "--parallel", "1", "c1", "sensor:2.0"}, input);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::string id = rolloutIdOf(r.out);
  EXPECT_EQ(r.out, "Rollout " + id + ": 4 devices of standard input in 1 waves (4)\n" +
                       "unchanged d-1\nunchanged d-2\nok d-3\nok d-4\n"
                       "Wave 1 of 1: 2 ok, 2 unchanged, 0 failed\n"
                       "Rollout " +
                       id + " complete: 2 ok, 2 unchanged, 0 failed, 0 not started\n");
  EXPECT_EQ(PostTargets(), (std::vector<std::string>{"/api/devices/d-3/containers", "/api/devices/d-4/containers"}));
  auto latest = LatestDeviceLines(id);
  EXPECT_EQ(latest["d-1"]["result"], "unchanged");
  EXPECT_EQ(latest["d-1"]["previous"], json::parse(same));
  EXPECT_TRUE(latest["d-3"]["previous"].is_null());
  EXPECT_EQ(latest["d-4"]["previous"], json::parse(R"([{"name":"c1","image_ref":"sensor:1.0"}])"));

  RunResult forced = Run({"rollout", "start", "--devices", "-", "--canary", "0", "--force", "c1", "sensor:2.0"}, input);
  EXPECT_EQ(forced.status, 0) << forced.out << forced.err;
  EXPECT_EQ(PostTargets().size(), 2u + 4u);
}

TEST_F(RolloutSafety, UndoSendsBackWhatEachReplacedDeviceRan) {
  const std::string before =
      R"({"containers":[{"name":"old","image_ref":"sensor:1.0","environment":["MODE=eco","LEVEL=2"]},)"
      R"({"image_ref":"logger:3","name":"log"}]})";
  const std::string after = R"([{"name":"c1","image_ref":"sensor:2.0"}])";
  hub.On("GET", "/api/devices/d-1/containers", Reply{200, after});  // unchanged
  hub.On("POST", "/api/devices/d-2/containers", Reply{500, ""});    // failed
  hub.On("GET", "/api/devices/d-3/containers", Reply{500, ""});     // previous unknown
  hub.On("GET", "/api/devices/d-4/containers", {Reply{200, before}, Reply{200, after}});
  hub.On("GET", "/api/devices/d-5/containers", {Reply{200, "[]"}, Reply{200, after}});
  // The hub writes a device's empty set as null, as the clear request does.
  hub.On("GET", "/api/devices/d-6/containers", {Reply{200, R"({"containers":null})"}, Reply{200, after}});
  RunResult r = Run({"rollout", "start", "--devices", "-", "--canary", "0", "--retries", "0", "--max-failures", "5",
                     "c1", "sensor:2.0"},
                    "d-1\nd-2\nd-3\nd-4\nd-5\nd-6\n");
  const std::string id = rolloutIdOf(r.out);
  ASSERT_FALSE(id.empty()) << r.out;
  EXPECT_NE(r.out.find("Rollout " + id + " stopped: 4 ok, 1 unchanged, 1 failed, 0 not started\n"), std::string::npos)
      << r.out;
  const size_t postsBefore = PostTargets().size();

  RunResult undo = Run({"rollout", "undo", id, "--parallel", "1"});  // one at a time: lines in plan order
  EXPECT_EQ(undo.status, 1) << undo.out << undo.err;                 // d-3 could not be put back
  const std::string undoId = rolloutIdOf(undo.out);
  EXPECT_EQ(undo.out,
            "cannot undo d-3: previous set unknown\n"
            "Rollout " +
                undoId + ": 3 devices of undo of " + id + " in 1 waves (3)\n" +
                "ok d-4\nok d-5\nok d-6\nWave 1 of 1: 3 ok, 0 failed\nRollout " + undoId +
                " complete: 3 ok, 0 failed, 0 not started\n");
  const auto bodies = PostBodies();
  EXPECT_EQ(bodies.at("/api/devices/d-4/containers"),
            R"({"containers":[{"name":"old","image_ref":"sensor:1.0","environment":["MODE=eco","LEVEL=2"]},)"
            R"({"name":"log","image_ref":"logger:3"}]})");
  EXPECT_EQ(bodies.at("/api/devices/d-5/containers"), R"({"containers":null})");
  EXPECT_EQ(bodies.at("/api/devices/d-6/containers"), R"({"containers":null})");
  EXPECT_EQ(PostTargets().size() - postsBefore, 3u);

  // Refused for a rollout that is running, and for another tenant's.
  const int held = ::open(JournalFile(id).c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  RunResult running = Run({"rollout", "undo", id});
  ::close(held);
  EXPECT_EQ(running.out, "Rollout " + id + " is still running\n");
  EXPECT_EQ(running.status, 1);
  profile.tenantId = "11111111-2222-3333-4444-555555555555";
  WriteProfile();
  RunResult other = Run({"rollout", "undo", id});
  EXPECT_EQ(other.out, "Rollout " + id + " belongs to environment production, tenant test-tenant\n");
  EXPECT_EQ(other.status, 1);
  EXPECT_EQ(PostTargets().size() - postsBefore, 3u);
}

}  // namespace
}  // namespace kesu::test
