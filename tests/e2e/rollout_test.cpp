// `kesu rollout` against the fake hub: targets and listing pages, waves and
// their sizes, the stop rules, retries, the parallel cap and connection
// reuse, the output forms (plain, JSON, dry run, terminal), the journal
// after a kill -9 and its resumption, Ctrl-C, an expired login, list and show.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/hub_headers.hpp"
#include "support/hub_test.hpp"

namespace kesu::test {
namespace {

using namespace std::chrono_literals;
using Args = std::vector<std::string>;
using nlohmann::json;

// A closing newline adds no empty last element, while blank lines inside the text are kept:
// "a\n\nb\n" gives "a", "" and "b". Empty text gives an empty vector, so a caller that indexes the
// result needs output to be there.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a newline ends at the end of the text; start then becomes size + 1,
    // which ends the loop.
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Matches anywhere in the text, even in the middle of a line. Callers put "\n" at the end of the
// part when the line must stop there.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The number is not padded, so "dev-1" is also the beginning of "dev-10"; comparisons need the
// whole identifier or the text that follows it.
std::string deviceId(size_t i) { return "dev-" + std::to_string(i); }

// A listing page of devices [from, to).
std::string page(size_t from, size_t to) {
  json devices = json::array();
  // The inner pairs each start with a string, so the JSON library builds one object with two keys
  // and not an array of arrays.
  for (size_t i = from; i < to; ++i)
    devices.push_back({{"DeviceUUID", deviceId(i)}, {"DeviceName", "pump-" + std::to_string(i)}});
  return devices.dump();
}

// The rollout identifier from the plan line.
std::string rolloutIdOf(const std::string& out) {
  // The colon right after the identifier is what picks out the plan line: the closing "Rollout
  // <id> stopped: ..." has a word in between and does not match. Without a match the result is
  // empty, so tests that go on to use the identifier as a file name or argument check it first or
  // fail on what they read back.
  std::smatch match;
  static const std::regex plan("Rollout ([0-9]{8}T[0-9]{6}Z-[0-9a-f]{4}):");
  return std::regex_search(out, match, plan) ? match[1].str() : "";
}

// Two rollouts of group G1's three devices: `a` complete, then `b` stopped
// with dev-1 failed.
struct TwoRollouts {
  std::string a, b;
  std::string startedA, startedB;  // as their journals hold them
};

// GoogleTest builds a new fixture for each test, so routes and recorded requests do not carry over
// between tests, but they do add up over several runs within one. Where one device needs an answer
// of its own, its route is registered after the wildcard route.
class RolloutTest : public HubTest {
 protected:
  // The read of each device's container set before its POST: not readable
  // here, so every device is sent the set (rollout_safety_test covers it).
  RolloutTest() { hub.On("GET", "/api/devices/*", Reply{404, "not found"}); }
  // Devices 0..n-1 listed in group G1 on one page.
  void ListGroup(size_t n) { hub.On("GET", "/api/groups/G1/devices", Reply{200, page(0, n)}); }
  // The delay holds each answer back, which keeps requests open long enough to overlap, to be
  // interrupted or to be killed part way.
  void AcceptPosts(std::chrono::milliseconds delay = 0ms) {
    hub.On("POST", "/api/devices/*", Reply{201, "", {}, delay});
  }
  // Leaves out the listing and the read that precedes each POST, so the count is of deployments
  // attempted, retries included. Tests with several runs take the count before a run and subtract
  // it.
  std::vector<RecordedRequest> Posts() const {
    std::vector<RecordedRequest> posts;
    for (auto& request : hub.Requests()) {
      if (request.method == "POST") posts.push_back(request);
    }
    return posts;
  }
  std::filesystem::path Journals() const { return home.Path() / ".local" / "state" / "kesu" / "rollouts"; }
  // Gives the events in file order, so front is the plan and back is the latest event. A file that
  // cannot be opened gives an empty vector.
  std::vector<json> Journal(const std::string& id) const {
    std::ifstream in(Journals() / (id + ".jsonl"));
    std::vector<json> events;
    for (std::string line; std::getline(in, line);) {
      // With exceptions turned off, a line that does not parse comes back as discarded and is
      // skipped. A process killed in the middle of a write can leave such a cut-off line.
      auto event = json::parse(line, nullptr, false);
      if (!event.is_discarded()) events.push_back(event);
    }
    return events;
  }
  TwoRollouts StartTwoRollouts();
  // Devices with an ok line in the journal.
  std::set<std::string> OkInJournal(const std::string& id) const {
    // A set, so a device counts once however many lines the journal holds for it, also after a
    // resume has added to the same file.
    std::set<std::string> ok;
    for (const auto& event : Journal(id)) {
      if (event.value("event", "") == "device" && event.value("result", "") == "ok") ok.insert(event["device"]);
    }
    return ok;
  }
};

TEST_F(RolloutTest, WavesSendRunsBodyToEveryDeviceInOrder) {
  ListGroup(12);
  AcceptPosts();
  RunResult r =
      Run({"rollout", "start", "-g", "G1", "--canary", "1", "--waves", "50%,100%", "c1", "sensor:1.2", "c2", "logger"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string id = rolloutIdOf(r.out);
  ASSERT_FALSE(id.empty()) << r.out;
  const auto out = lines(r.out);
  // The canary is not counted towards the 50% wave: 1, then 6 more, then the remaining 5 of 12. If
  // it were counted, the waves would be 1, 5 and 6.
  EXPECT_EQ(out.front(), "Rollout " + id + ": 12 devices of group G1 in 3 waves (1, 6, 5)");
  // The position of this line is fixed because the canary wave holds one device. The later waves
  // send in parallel, so their lines are only searched for.
  EXPECT_EQ(out[1], "ok pump-0 (dev-0)");
  EXPECT_EQ(out[2], "Wave 1 of 3: 1 ok, 0 failed");
  EXPECT_TRUE(has(r.out, "Wave 2 of 3: 6 ok, 0 failed\n"));
  EXPECT_TRUE(has(r.out, "Wave 3 of 3: 5 ok, 0 failed\n"));
  EXPECT_EQ(out.back(), "Rollout " + id + " complete: 12 ok, 0 failed, 0 not started");
  EXPECT_EQ(r.err, "");

  const auto posts = Posts();
  ASSERT_EQ(posts.size(), 12u);
  EXPECT_EQ(posts[0].target, "/api/devices/dev-0/containers");
  std::set<std::string> targets;
  for (const auto& post : posts) {
    targets.insert(post.target);
    // Compared as text, so the order of keys and of containers counts. An image without a tag is
    // sent with ":latest" (logger becomes logger:latest), and sensor:1.2 stays as given.
    EXPECT_EQ(post.body,
              R"({"containers":[{"name":"c1","image_ref":"sensor:1.2"},{"name":"c2","image_ref":"logger:latest"}]})");
    EXPECT_EQ(HubHeadersOf(post),
              (std::vector<std::string>{"Authorization: Bearer test-access-token", "Content-Type: application/json"}));
  }
  // Twelve POSTs with twelve different targets mean that each device was sent the set exactly
  // once.
  EXPECT_EQ(targets.size(), 12u);
  // The journal: 0600 in a 0700 folder, no token in it.
  const auto file = Journals() / (id + ".jsonl");
  // The mask keeps only the nine read, write and execute bits, so a set-group-ID or sticky bit
  // does not disturb the comparison.
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(std::filesystem::status(Journals()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  std::ifstream in(file);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_FALSE(has(text, "test-access-token"));
  EXPECT_EQ(Journal(id).back()["state"], "complete");
}

TEST_F(RolloutTest, TargetsAndListingPages) {
  AcceptPosts();
  // Two full pages and a short one for the tenant with a name filter; the
  // filter leads the query; a repeated device counts once.
  hub.On("GET", "/api/devices?filter=pump+a%26b&index=1&pageSize=100", Reply{200, page(0, 100)});
  // This page comes as an object and not as a bare array, and both forms must be read. It starts
  // at dev-99, which page 1 already had, and its total of 101 is lower than what the pages hold:
  // the walk must go on to page 3 all the same.
  hub.On("GET", "/api/devices?filter=pump+a%26b&index=2&pageSize=100",
         Reply{200, R"({"total":101,"devices":)" + page(99, 199) + "}"});
  hub.On("GET", "/api/devices?filter=pump+a%26b&index=3&pageSize=100", Reply{200, page(199, 201)});
  RunResult r = Run({"rollout", "start", "--all", "--filter", "pump a&b", "--dry-run", "c1", "img"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto out = lines(r.out);
  // The pages hold 100 + 100 + 2 = 202 entries; dev-99 appears twice, which leaves 201 devices,
  // split into a canary of 1 and a wave of 200.
  EXPECT_TRUE(out[0].ends_with(": 201 devices of tenant test-tenant in 2 waves (1, 200)")) << out[0];
  // One plan line and 201 device lines; the exact count also makes the index 201 below valid.
  ASSERT_EQ(out.size(), 202u);
  EXPECT_EQ(out[1], "wave 1 pump-0 (dev-0)");
  EXPECT_EQ(out[2], "wave 2 pump-1 (dev-1)");
  EXPECT_EQ(out[201], "wave 2 pump-200 (dev-200)");
  // An account-scoped login names its account, not a tenant it has none of.
  profile.scope = "account";
  profile.tenantName = "";
  // The command runs as its own process and sees the changed profile only once it is written out,
  // so each change of a field is followed by this call before the next run.
  WriteProfile();
  r = Run({"rollout", "start", "--all", "--filter", "pump a&b", "--dry-run", "c1", "img"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(lines(r.out)[0].ends_with(": 201 devices of account " + profile.accountName + " in 2 waves (1, 200)"))
      << r.out;
  profile.scope = "tenant";
  profile.tenantName = "test-tenant";
  WriteProfile();
  // With --json the dry run is JSON lines too: the plan, then each device.
  hub.On("GET", "/api/groups/G1/devices", Reply{200, page(0, 3)});
  r = Run({"rollout", "start", "-g", "G1", "--dry-run", "--json", "c1", "img"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  out = lines(r.out);
  ASSERT_EQ(out.size(), 4u) << r.out;
  const std::string dry = json::parse(out[0]).value("rollout", "");
  // Wrapping the bare identifier in the form of a plan line reuses the pattern to check its shape;
  // a malformed one would come back empty and differ.
  EXPECT_EQ(rolloutIdOf("Rollout " + dry + ":"), dry);
  // Both sides are parsed, so key order does not count here. JsonLinesReadBack compares the same
  // event as text.
  EXPECT_EQ(json::parse(out[0]),
            json::parse(R"({"event":"plan","rollout":")" + dry + R"(","devices":3,"waves":[1,2]})"));
  EXPECT_EQ(json::parse(out[2]),
            json::parse(R"({"event":"device","rollout":")" + dry + R"(","wave":2,"device":"dev-1","name":"pump-1"})"));
  EXPECT_TRUE(Posts().empty());
  // A dry run may leave the folder missing or empty, but it must not leave a journal in it.
  EXPECT_FALSE(std::filesystem::exists(Journals()) && !std::filesystem::is_empty(Journals()));

  // Identifiers on standard input: blank lines and comments skipped, repeats once.
  r = Run({"rollout", "start", "--devices", "-", "--canary", "0", "c1", "img"}, "# fleet\nd-1\n\n  d-2 \nd-1\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The five input lines come down to two devices: the comment and the blank line are dropped, the
  // spaces around d-2 are trimmed and the second d-1 is a repeat. With --canary 0 both go in a
  // single wave.
  EXPECT_TRUE(has(lines(r.out)[0], ": 2 devices of standard input in 1 waves (2)")) << r.out;
  // Only identifiers were given, so there is no device name to print and the line has no
  // parentheses.
  EXPECT_TRUE(has(r.out, "ok d-1\n"));
  EXPECT_TRUE(has(r.out, "ok d-2\n"));
  EXPECT_EQ(Posts().size(), 2u);

  // A file as a Windows editor saves it: a byte order mark and CRLF line ends.
  const auto file = home.Path() / "ids.txt";
  // The literal is split because a hex escape takes in every hex digit that follows: joined, \xBF
  // and the d of d-1 would be read as one escape. The temporary stream closes at the end of the
  // statement, so the file is complete before the command reads it.
  std::ofstream(file) << "\xEF\xBB\xBF"
                         "d-1\r\n# spare\r\n\r\nd-2\r\n";
  r = Run({"rollout", "start", "--devices", file.string(), "--dry-run", "c1", "img"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  out = lines(r.out);
  // Skips the plan line and compares the rest whole, so a byte order mark or carriage return left
  // in an identifier would show up here.
  EXPECT_EQ(std::vector<std::string>(out.begin() + 1, out.end()),
            (std::vector<std::string>{"wave 1 d-1", "wave 2 d-2"}));

  // Nothing to deploy to.
  hub.On("GET", "/api/groups/G2/devices", Reply{200, "No devices found", {{"Content-Type", "text/plain"}}});
  // The hub answers 200 with plain text in place of a JSON list. That must count as an empty
  // group, with its own message, and not as an unreadable answer.
  r = Run({"rollout", "start", "-g", "G2", "c1", "img"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "No devices to deploy to\n");
}

TEST_F(RolloutTest, RefusedCommandLines) {
  struct Case {
    Args args;
    std::string line;
  };
  // Each row breaks one rule and gives the message expected for it: no target and two targets, a
  // filter with a device list, shares that end at 50%, 65 as the first value above the parallel
  // limit, a limit that is not a number, no containers, and a container name without an image.
  const std::vector<Case> cases = {
      {{"c1", "img"}, "Give exactly one of --group, --all or --devices"},
      {{"-g", "G1", "--all", "c1", "img"}, "Give exactly one of --group, --all or --devices"},
      {{"--devices", "f", "--filter", "x", "c1", "img"}, "--filter goes with --group or --all"},
      {{"-g", "G1", "--waves", "10%,50%", "c1", "img"},
       "invalid --waves: rising shares ending at 100%, such as 10%,50%,100%"},
      {{"-g", "G1", "--parallel", "65", "c1", "img"}, "--parallel must be between 1 and 64"},
      {{"-g", "G1", "--max-failures", "x", "c1", "img"},
       "invalid --max-failures: a device count or a share such as 10%"},
      {{"-g", "G1"}, "No container images specified"},
      {{"-g", "G1", "c1"}, "Error: invalid number of arguments, container definitions must be in pairs"},
  };
  for (const auto& c : cases) {
    Args args = {"rollout", "start"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = Run(args);
    EXPECT_EQ(r.status, 1) << c.line;
    // The two streams are joined because this test checks the wording and not which stream carries
    // it.
    EXPECT_TRUE(has(r.out + r.err, c.line)) << c.line << "\n" << r.out << r.err;
  }
  // Checked once after all the cases: a refused command line must be caught before any request
  // goes out, the listing included.
  EXPECT_TRUE(hub.Requests().empty());

  // resume takes the plan's --parallel unless given: its help shows no other default.
  RunResult help = Run({"rollout", "resume", "--help"});
  EXPECT_TRUE(has(help.out, "--parallel int   devices deployed to at once (1 to 64; default: the plan's)\n"))
      << help.out;
}

TEST_F(RolloutTest, CanaryFailureStopsTheRollout) {
  ListGroup(5);
  AcceptPosts();
  hub.On("POST", "/api/devices/dev-0/containers", Reply{400, "bad"});
  // A limit of 100% would let all five devices fail, so only the separate canary rule can stop
  // this rollout.
  RunResult r = Run({"rollout", "start", "-g", "G1", "--max-failures", "100%", "c1", "img"});
  EXPECT_EQ(r.status, 1);
  const std::string id = rolloutIdOf(r.out);
  const auto out = lines(r.out);
  // Guards the fixed indexes below; without it a shorter output would be read past its end.
  ASSERT_GE(out.size(), 5u) << r.out;
  EXPECT_EQ(out[1], "failed pump-0 (dev-0): 400 Bad Request");
  EXPECT_EQ(out[2], "Wave 1 of 2: 0 ok, 1 failed");
  EXPECT_EQ(out[3], "Rollout stopped: the canary failed");
  EXPECT_EQ(out[4], "Rollout " + id + " stopped: 0 ok, 1 failed, 4 not started");
  // One POST shows both that the second wave never began and that a 400 is not retried, since
  // --retries is left at its default.
  EXPECT_EQ(Posts().size(), 1u);
}

TEST_F(RolloutTest, MaxFailuresInNumbersAndPerCent) {
  struct Case {
    std::string limit;
    size_t posts;  // one at a time, every device fails: the limit plus the one past it
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"2", 3, "Rollout stopped: 3 devices failed, more than the 2 allowed"},
      {"10%", 3, "Rollout stopped: 3 devices failed, more than the 2 allowed"},  // 10% of 20, rounded down
      {"0", 1, "Rollout stopped: 1 devices failed, more than the 0 allowed"},
  };
  ListGroup(20);
  // A 404 is not retried, so the number of POSTs equals the number of failed devices.
  hub.On("POST", "/api/devices/*", Reply{404, "no such device"});
  for (const auto& c : cases) {
    const size_t before = Posts().size();
    // --canary 0 keeps the canary rule from ending the run at the first failure. --parallel 1
    // leaves no other request in flight when the limit is passed, so the count is exact: with a
    // limit of 2, the third failure stops the run and 17 of 20 are not started.
    RunResult r = Run(
        {"rollout", "start", "-g", "G1", "--canary", "0", "--parallel", "1", "--max-failures", c.limit, "c1", "img"});
    EXPECT_EQ(r.status, 1) << c.limit;
    EXPECT_EQ(Posts().size() - before, c.posts) << c.limit << r.out;
    EXPECT_TRUE(has(r.out, c.reason + "\n")) << c.limit << r.out;
    EXPECT_TRUE(has(r.out, " stopped: 0 ok, " + std::to_string(c.posts) + " failed, " + std::to_string(20 - c.posts) +
                               " not started\n"))
        << r.out;
  }
}

TEST_F(RolloutTest, RetriesWaitForRetryAfter) {
  // A list of replies is given out one per request: d-1 first gets a 503 that asks for one second,
  // then a 201.
  hub.On("POST", "/api/devices/d-1/containers",
         std::vector<Reply>{Reply{503, "", {{"Retry-After", "1"}}}, Reply{201, ""}});
  // One fixed reply, so every attempt fails. Retry-After 0 keeps the waits between its attempts
  // short.
  hub.On("POST", "/api/devices/d-2/containers", Reply{503, "", {{"Retry-After", "0"}}});
  hub.On("POST", "/api/devices/d-3/containers", std::vector<Reply>{Reply{429, ""}, Reply{201, ""}});
  const auto start = std::chrono::steady_clock::now();
  // Three devices start together in one wave, and --max-failures 5 lets the failure of d-2 pass
  // without cutting off the retries of the others.
  RunResult r = Run({"rollout", "start", "--devices", "-", "--canary", "0", "--max-failures", "5", "c1", "img"},
                    "d-1\nd-2\nd-3\n");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);  // d-1 waited for its Retry-After
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.out, "ok d-1\n")) << r.out;
  EXPECT_TRUE(has(r.out, "ok d-3\n")) << r.out;
  EXPECT_TRUE(has(r.out, "failed d-2: 503 Service Unavailable (3 attempts)\n")) << r.out;
  // d-1 takes 2 requests, d-2 takes 3 (the first and two retries by default) and d-3 takes 2,
  // which makes 7.
  EXPECT_EQ(Posts().size(), 2u + 3u + 2u);
  // The journal keeps the attempts.
  for (const auto& event : Journal(rolloutIdOf(r.out))) {
    if (event.value("event", "") != "device") continue;
    if (event.value("device", "") == "d-2") {
      EXPECT_EQ(event["attempts"], 3);
    } else if (event.value("device", "") == "d-1") {
      EXPECT_EQ(event["attempts"], 2);
    }
  }
}

TEST_F(RolloutTest, NoAnswerIsRetriedAndReportedInPlainWords) {
  // A hub that is gone: the port of a listener that was closed.
  int port = 0;
  {
    // The listener lives only in this block. Its port is noted and then closed, so a connection to
    // it is refused at once and does not have to time out.
    FakeHub gone;
    port = gone.Port();
  }
  profile.serverUrl = "https://127.0.0.1:" + std::to_string(port);
  WriteProfile();
  // One retry means two attempts, which is the number the message must show.
  RunResult r = Run({"rollout", "start", "--devices", "-", "--retries", "1", "c1", "img"}, "d-1\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.out, "failed d-1: connection refused (2 attempts)\n")) << r.out;
}

TEST_F(RolloutTest, EveryRequestTracedWholeAndStallLimited) {
  hub.KeepConnectionsOpen();
  AcceptPosts(10ms);
  // The answer takes 4 s while the stall limit set below is 1 s, so this device fails and the
  // other three, which answer in 10 ms, do not.
  hub.On("POST", "/api/devices/d-slow/containers", Reply{201, "", {}, 4s});
  // --retries 0 makes the slow device fail on its first attempt, which is why the expected message
  // has no count of attempts.
  RunOptions options = Options(
      {"rollout", "start", "--devices", "-", "--canary", "0", "--retries", "0", "--max-failures", "1", "c1", "img"},
      "d-1\nd-2\nd-3\nd-slow\n");
  options.env.emplace_back("KESU_DEBUG", "2");
  options.env.emplace_back("KESU_STALL_SECONDS", "1");
  RunResult r = RunKesu(options);
  EXPECT_EQ(r.status, 1);
  // What the connection brings unasked (a TLS session ticket) may come after
  // the request under load: then the silent answer counts as a slow one.
  EXPECT_TRUE(has(r.out, "failed d-slow: no answer for 1 s\n") ||
              has(r.out, "failed d-slow: answer too slow (fewer than 1024 bytes in 1 s)\n"))
      << r.out;
  for (const char* device : {"d-1", "d-2", "d-3"}) {
    // This text is looked for twice: ending in a newline it is the line for the request sent, and
    // followed by "-> 201 Created (" it is the line for its answer.
    const std::string request = "* POST " + hub.Url() + "/api/devices/" + device + "/containers";
    EXPECT_TRUE(has(r.err, request + "\n")) << r.err;
    EXPECT_TRUE(has(r.err, request + " -> 201 Created (")) << r.err;
  }
  EXPECT_TRUE(has(r.err, "> Authorization: [redacted]\n")) << r.err;
  EXPECT_FALSE(has(r.err, "test-access-token"));
  // Whole lines only: each starts as a trace line does.
  for (const auto& line : lines(r.err)) {
    // The requests run in parallel and write to the same stream. Two writes that ran into each
    // other would leave a line that starts in the middle of another.
    EXPECT_TRUE(line.starts_with("* ") || line.starts_with("> ") || line.starts_with("< ")) << line;
  }
}

TEST_F(RolloutTest, ParallelCapAndConnectionsReused) {
  hub.KeepConnectionsOpen();
  // The 30 ms keep requests open long enough to overlap; with immediate answers the peak might
  // never reach the cap.
  AcceptPosts(30ms);
  std::string ids;
  for (size_t i = 0; i < 40; ++i) ids += deviceId(i) + "\n";
  RunResult r = Run({"rollout", "start", "--devices", "-", "--canary", "0", "--parallel", "4", "c1", "img"}, ids);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(Posts().size(), 40u);
  // Exactly 4: fewer would mean that the cap is not used, more that it is not kept.
  EXPECT_EQ(hub.MostAnsweredAtOnce(), 4u);
  // Forty devices over at most four connections are only possible if each connection is used again
  // for later requests.
  EXPECT_LE(hub.Connections(), 4u);
}

TEST_F(RolloutTest, JsonLinesReadBack) {
  ListGroup(3);
  AcceptPosts();
  hub.On("POST", "/api/devices/dev-2/containers", Reply{500, ""});
  RunResult r = Run({"rollout", "start", "-g", "G1", "--json", "--retries", "0", "--max-failures", "1", "c1", "img"});
  EXPECT_EQ(r.status, 1);
  std::vector<json> events;
  for (const auto& line : lines(r.out)) {
    auto event = json::parse(line, nullptr, false);
    ASSERT_FALSE(event.is_discarded()) << line;
    events.push_back(event);
  }
  // With --json the plain lines move to standard error, so the identifier is read from there and
  // standard output holds JSON only.
  const std::string id = rolloutIdOf(r.err);
  ASSERT_FALSE(id.empty()) << r.err;
  // Seven events: the plan, the canary and its wave, two devices and their wave, and the end.
  ASSERT_EQ(events.size(), 7u) << r.out;
  // Every event names itself first, the plan as the others.
  EXPECT_EQ(lines(r.out)[0], R"({"event":"plan","rollout":")" + id + R"(","devices":3,"waves":[1,2]})");
  EXPECT_EQ(events[1],
            json::parse(R"({"event":"device","rollout":")" + id +
                        R"(","wave":1,"device":"dev-0","name":"pump-0","result":"ok","status":201,"attempts":1})"));
  EXPECT_EQ(events[2]["event"], "wave");
  // dev-1 and dev-2 are sent in parallel and may finish in either order, so they are looked up by
  // name and not by position.
  std::map<std::string, json> byDevice;
  for (const auto& event : events) {
    if (event["event"] == "device") byDevice[event["device"]] = event;
  }
  EXPECT_EQ(byDevice["dev-2"]["result"], "failed");
  EXPECT_EQ(byDevice["dev-2"]["status"], 500);
  EXPECT_EQ(byDevice["dev-2"]["error"], "500 Internal Server Error");
  // One failure is within the limit of 1, so every device was tried and notStarted is 0; the
  // rollout still ends as stopped, with status 1, because a device failed.
  EXPECT_EQ(events.back(), json::parse(R"({"event":"end","rollout":")" + id +
                                       R"(","state":"stopped","ok":2,"failed":1,"notStarted":0})"));
  EXPECT_TRUE(has(r.err, "Rollout " + id + " stopped: 2 ok, 1 failed, 0 not started\n"));

  // `show --json` reads the same back from the journal.
  r = Run({"rollout", "show", id, "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto shown = lines(r.out);
  // One head line with the totals, then a line for each of the three devices. The wave events are
  // not repeated.
  ASSERT_EQ(shown.size(), 4u) << r.out;
  auto head = json::parse(shown[0]);
  EXPECT_EQ(head["state"], "stopped");
  EXPECT_EQ(head["ok"], 2);
  // The failed device comes last. ListAndShowInOutputFormats relies on the same order, where index
  // 3 is dev-1 even though dev-2 ended ok.
  EXPECT_EQ(json::parse(shown[3])["device"], "dev-2");
}

TEST_F(RolloutTest, PromptAndProgressOnATerminalOnly) {
  ListGroup(3);
  AcceptPosts(20ms);
  RunOptions options = Options({"rollout", "start", "-g", "G1", "c1", "img"}, "n\n");
  // Both ends are terminals here: the answer is read from standard input, and the question and
  // progress go to standard error.
  options.stderrTerminal = true;
  options.stdinTerminal = true;
  RunResult r = RunKesu(options);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "Deploy to 3 devices? [y/N] ")) << r.err;
  EXPECT_TRUE(Posts().empty());

  // The same options are used again with only the answer changed; no POST was made in the declined
  // run, so the count below belongs to this one.
  options.input = "yes\n";
  r = RunKesu(options);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(Posts().size(), 3u);
  // The carriage return goes back to the first column and the escape sequence clears to the end of
  // the line, so each update replaces the one before.
  EXPECT_TRUE(has(r.err, "\r\x1b[KWave ")) << r.err;  // the progress line, drawn in place
  EXPECT_TRUE(has(r.err, "3/3")) << r.err;
  // Standard output stays free of control sequences even while progress is drawn on the terminal.
  EXPECT_FALSE(has(r.out, "\x1b")) << r.out;

  // In a pipe: no question, no progress.
  r = Run({"rollout", "start", "-g", "G1", "c1", "img"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(has(r.out, "\x1b"));
  EXPECT_FALSE(has(r.out, "Deploy to"));
}

TEST_F(RolloutTest, KilledRolloutIsResumedWithoutResendingOkDevices) {
  ListGroup(30);
  // Thirty devices, two at a time at 60 ms each, need about 900 ms, which leaves time to kill the
  // process part way.
  AcceptPosts(60ms);
  auto process = Start({"rollout", "start", "-g", "G1", "--canary", "0", "--parallel", "2", "c1", "img"});
  ASSERT_TRUE(hub.WaitForRequests(1 + 2 * 9, 20s));  // the listing, then a read and a POST per device
  process->Signal(SIGKILL);
  RunResult killed = process->Wait();
  EXPECT_EQ(killed.signal, SIGKILL);
  const std::string id = rolloutIdOf(killed.out);
  ASSERT_FALSE(id.empty()) << killed.out;
  // Must be read before the resume, which adds its own lines to the same journal.
  const std::set<std::string> okBefore = OkInJournal(id);
  // The lower bound is well under the nine devices waited for, because some may still have been in
  // flight, or answered but not yet journaled, when the signal came.
  EXPECT_GE(okBefore.size(), 4u);
  EXPECT_LT(okBefore.size(), 30u);

  RunResult list = Run({"rollout", "list"});
  // SIGKILL cannot be caught, so the process had no chance to record an end, and the list shows
  // the one state that covers both possibilities.
  EXPECT_TRUE(has(list.out, id + "  running or killed  ")) << list.out;

  const size_t before = Posts().size();
  // No identifier is given: the command has to find the unfinished rollout by itself.
  RunResult resumed = Run({"rollout", "resume"});
  ASSERT_EQ(resumed.status, 0) << resumed.out << resumed.err;
  EXPECT_TRUE(has(resumed.out, "Rollout " + id + " complete: 30 ok, 0 failed, 0 not started\n")) << resumed.out;
  const auto posts = Posts();
  std::set<std::string> resent;
  // Only the requests after the kill count. A device whose POST was in flight at that moment has
  // no ok line and may rightly appear here again.
  for (size_t i = before; i < posts.size(); ++i) resent.insert(posts[i].target);
  for (const auto& device : okBefore) {
    EXPECT_FALSE(resent.count("/api/devices/" + device + "/containers")) << device << " was sent again";
  }
  EXPECT_EQ(OkInJournal(id).size(), 30u);
  // The loop above shows that the two sets do not overlap, so a sum of 30 means that each device
  // was either ok before the kill or sent after it, with none left out.
  EXPECT_EQ(resent.size() + okBefore.size(), 30u);

  RunResult again = Run({"rollout", "resume", id});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.out, "Rollout " + id + " is complete\n");
  again = Run({"rollout", "resume"});
  EXPECT_EQ(again.out, "No rollout to resume\n");
}

TEST_F(RolloutTest, CtrlCDrainsAndSecondEndsAtOnce) {
  ListGroup(20);
  AcceptPosts(300ms);
  // The status follows the shell convention of 128 plus the signal number: SIGINT is 2 and gives
  // 130, SIGTERM is 15 and gives 143.
  for (const auto& [signal, status] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
    // The hub keeps its requests over both rounds, so the wait and the POST count below are
    // relative to these values.
    const size_t before = hub.Requests().size(), postsBefore = Posts().size();
    auto process = Start({"rollout", "start", "-g", "G1", "--canary", "0", "--parallel", "2", "c1", "img"});
    ASSERT_TRUE(hub.WaitForRequests(before + 1 + 2, 20s));
    process->Signal(signal);
    RunResult r = process->Wait();
    EXPECT_EQ(r.status, status) << r.out << r.err;
    const std::string id = rolloutIdOf(r.out);
    EXPECT_TRUE(has(r.out, "Rollout " + id + " interrupted: ")) << r.out;
    EXPECT_LE(Posts().size() - postsBefore, 4u);  // those in flight finished, no new one
    EXPECT_EQ(Journal(id).back()["state"], "interrupted");
  }

  // A second one does not wait for the requests in flight.
  AcceptPosts(20s);
  const size_t before = hub.Requests().size();
  auto process = Start({"rollout", "start", "-g", "G1", "--canary", "0", "c1", "img"});
  ASSERT_TRUE(hub.WaitForRequests(before + 1 + 8, 20s));  // the listing and eight POSTs in flight
  const auto start = std::chrono::steady_clock::now();
  process->Signal(SIGINT);
  // Two pending signals of the same kind merge into one, so the pause gives the process time to
  // take the first before the second is sent.
  std::this_thread::sleep_for(100ms);
  process->Signal(SIGINT);
  RunResult r = process->Wait();
  EXPECT_EQ(r.status, 130);
  // The answers are held for 20 s, so an end within 5 s shows that the process did not wait for
  // them.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST_F(RolloutTest, ExpiredLoginStopsBetweenWaves) {
  // The login is still valid when the command starts and runs out after 2 s, while the canary's
  // answer takes 3 s: it expires inside wave 1 and must be noticed before wave 2.
  profile.accessTokenExpiry = static_cast<int64_t>(std::time(nullptr)) + 2;
  WriteProfile();
  ListGroup(4);
  AcceptPosts();
  hub.On("POST", "/api/devices/dev-0/containers", Reply{201, "", {}, 3s});
  RunResult r = Run({"rollout", "start", "-g", "G1", "c1", "img"});
  EXPECT_EQ(r.status, 1);
  const std::string id = rolloutIdOf(r.out);
  EXPECT_TRUE(has(r.out, "Rollout stopped: login expired: run kesu login, then kesu rollout resume " + id + "\n"))
      << r.out;
  // The canary's request was already under way and still counts as ok; only the three devices of
  // the second wave are held back for the resume.
  EXPECT_TRUE(has(r.out, "Rollout " + id + " stopped: 1 ok, 0 failed, 3 not started\n")) << r.out;
  EXPECT_EQ(Posts().size(), 1u);
}

TwoRollouts RolloutTest::StartTwoRollouts() {
  ListGroup(3);
  AcceptPosts();
  TwoRollouts two;
  RunResult first = Run({"rollout", "start", "-g", "G1", "c1", "img"});
  EXPECT_EQ(first.status, 0);
  // Without the pause both identifiers could carry the same second and differ only in their last
  // four digits, which would leave the newest-first order of the list to chance.
  std::this_thread::sleep_for(1100ms);  // identifiers carry the second
  // Registered only after the first run, so that run completes and only the second sees dev-1
  // fail.
  hub.On("POST", "/api/devices/dev-1/containers", Reply{503, ""});
  // With no retries and one failure allowed, both waves run to the end: 2 ok, 1 failed, and
  // stopped as the final state.
  RunResult second = Run({"rollout", "start", "-g", "G1", "--retries", "0", "--max-failures", "1", "c1", "img"});
  EXPECT_EQ(second.status, 1);
  two.a = rolloutIdOf(first.out);
  two.b = rolloutIdOf(second.out);
  // The first journal line is the plan and holds the start time. Taking it from there lets the
  // tests compare whole outputs although the time differs on every run.
  two.startedA = Journal(two.a).at(0).value("started", "");
  two.startedB = Journal(two.b).at(0).value("started", "");
  return two;
}

TEST_F(RolloutTest, ListAndShow) {
  const TwoRollouts two = StartTwoRollouts();
  const std::string &a = two.a, &b = two.b;

  // The plain lines and the JSON lines, byte for byte.
  RunResult list = Run({"rollout", "list"});
  ASSERT_EQ(list.status, 0);
  // The newest rollout comes first, and the fraction is the devices that ended ok out of the
  // total.
  EXPECT_EQ(list.out, b + "  stopped            2/3  " + two.startedB + "  group G1\n" + a +
                          "  complete           3/3  " + two.startedA + "  group G1\n");
  EXPECT_EQ(Run({"rollout", "list", "--json"}).out,
            "{\"rollout\":\"" + b + "\",\"state\":\"stopped\",\"ok\":2,\"total\":3,\"started\":\"" + two.startedB +
                "\",\"target\":\"group G1\"}\n{\"rollout\":\"" + a +
                "\",\"state\":\"complete\",\"ok\":3,\"total\":3,\"started\":\"" + two.startedA +
                "\",\"target\":\"group G1\"}\n");

  RunResult show = Run({"rollout", "show", b});
  ASSERT_EQ(show.status, 0);
  EXPECT_EQ(show.out, "Rollout " + b +
                          ": 3 devices of group G1 in 2 waves (1, 2)\n"
                          "Wave 1 of 2: 1 ok, 0 failed, 0 not started\n"
                          "Wave 2 of 2: 1 ok, 1 failed, 0 not started\n"
                          "failed pump-1 (dev-1): 503 Service Unavailable\n"
                          "Rollout " +
                          b + " stopped: 2 ok, 1 failed, 0 not started\n");
  EXPECT_EQ(Run({"rollout", "show", "nothing"}).out, "No rollout nothing\n");

  // Another tenant sees neither, and cannot resume them.
  profile.tenantId = "another-tenant";
  profile.tenantName = "other";
  WriteProfile();
  EXPECT_EQ(Run({"rollout", "list"}).out, "");
  RunResult refused = Run({"rollout", "resume", b});
  EXPECT_EQ(refused.status, 1);
  // The refusal names the environment and tenant that the rollout was started under, not those of
  // the current profile.
  EXPECT_EQ(refused.out, "Rollout " + b + " belongs to environment production, tenant test-tenant\n");
}

// -o and --jq: list's records are its rollouts, show's the devices that did
// not end ok, each as --json prints it.
TEST_F(RolloutTest, ListAndShowInOutputFormats) {
  const TwoRollouts two = StartTwoRollouts();
  const std::string &a = two.a, &b = two.b;
  // Runs a command with extra environment variables, added after those that Options sets up, so
  // that the KESU_OUTPUT default can be tested.
  auto runWith = [this](Args args, EnvList env) {
    RunOptions options = Options(std::move(args));
    options.env.insert(options.env.end(), env.begin(), env.end());
    return RunKesu(options);
  };

  // Columns are as wide as their longest cell plus three spaces. An identifier has 21 characters
  // and ROLLOUT has 7, so the header is padded by 14.
  const std::string idGap(a.size() - std::string("ROLLOUT").size(), ' ');
  const std::string timeGap(two.startedA.size() - std::string("STARTED").size(), ' ');
  const std::string table = "ROLLOUT" + idGap + "   STATE      OK   TOTAL   STARTED" + timeGap + "   TARGET\n" + b +
                            "   stopped    2    3       " + two.startedB + "   group G1\n" + a +
                            "   complete   3    3       " + two.startedA + "   group G1\n";
  EXPECT_EQ(Run({"rollout", "list", "-o", "table"}).out, table);
  EXPECT_EQ(Run({"rollout", "list", "-o", "name"}).out, b + "\n" + a + "\n");
  EXPECT_EQ(Run({"rollout", "list", "-o", "custom-columns=ID:.rollout,NOPE:.x[0]"}).out,
            "ID" + std::string(a.size() - 2, ' ') + "   NOPE\n" + b + "   <none>\n" + a + "   <none>\n");
  const std::string jsonLines = Run({"rollout", "list", "--json"}).out;
  EXPECT_EQ(Run({"rollout", "list", "-o", "jsonl"}).out, jsonLines);
  // -o json: one array of the same records, re-indented.
  RunResult asJson = Run({"rollout", "list", "-o", "json"});
  json expected = json::array();
  for (const auto& line : lines(jsonLines)) expected.push_back(json::parse(line));
  EXPECT_EQ(json::parse(asJson.out, nullptr, false), expected) << asJson.out;
  // Parsing ignores white space, so the line count is what shows that the array is indented.
  EXPECT_GT(lines(asJson.out).size(), 2u) << asJson.out;
  EXPECT_EQ(Run({"rollout", "list", "--jq", ".[] | select(.state == \"stopped\") | .target"}).out, "group G1\n");
  // .ok is a number and cannot be added to a string, so the filter compiles and then fails on the
  // first record, before anything is printed.
  RunResult failed = Run({"rollout", "list", "--jq", ".[] | .ok + \"x\""});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_TRUE(has(failed.err, "cannot be added")) << failed.err;

  // The user's default: json keeps the plain lines; --json wins over a default.
  const std::string plain = Run({"rollout", "list"}).out;
  EXPECT_EQ(runWith({"rollout", "list"}, {{"KESU_OUTPUT", "table"}}).out, table);
  EXPECT_EQ(runWith({"rollout", "list"}, {{"KESU_OUTPUT", "json"}}).out, plain);
  EXPECT_EQ(runWith({"rollout", "list", "--json"}, {{"KESU_OUTPUT", "name"}}).out, jsonLines);

  EXPECT_EQ(Run({"rollout", "show", b, "-o", "table"}).out,
            "DEVICE   NAME     WAVE   RESULT   REASON\n"
            "dev-1    pump-1   2      failed   503 Service Unavailable\n");
  EXPECT_EQ(Run({"rollout", "show", b, "-o", "name"}).out, "dev-1\n");
  // -o jsonl gives only the devices that did not end ok, while --json gives the head and every
  // device; the line for dev-1 is the last of those four.
  EXPECT_EQ(Run({"rollout", "show", b, "-o", "jsonl"}).out,
            lines(Run({"rollout", "show", b, "--json"}).out).at(3) + "\n");
  // Every device of this rollout ended ok, so there are no records: nothing at all as names, but
  // an empty array as JSON, which a reader can still parse.
  EXPECT_EQ(Run({"rollout", "show", a, "-o", "name"}).out, "");
  EXPECT_EQ(json::parse(Run({"rollout", "show", a, "-o", "json"}).out, nullptr, false), json::array());
  EXPECT_EQ(Run({"rollout", "show", b, "--jq", ".[0].error"}).out, "503 Service Unavailable\n");

  // Refusals on standard error, but a filter that does not compile, which
  // every command refuses on standard output.
  struct Refused {
    Args args;
    std::string line;
    bool toErr = true;
  };
  for (const auto& [args, line, toErr] : std::vector<Refused>{
           {{"rollout", "list", "--json", "-o", "table"}, "--json cannot be used with -o or --jq\n"},
           {{"rollout", "show", b, "--json", "--jq", "."}, "--json cannot be used with -o or --jq\n"},
           {{"rollout", "list", "--jq", ".["}, "invalid --jq expression: ", false},
           // An error line of show stays off standard output, which a pipe reads.
           {{"rollout", "show", "nothing", "-o", "name"}, "No rollout nothing\n"},
       }) {
    RunResult r = Run(args);
    // The third argument labels the case in a failure message, so each row needs at least three.
    EXPECT_EQ(r.status, 1) << args[2];
    EXPECT_EQ(toErr ? r.out : r.err, "") << args[2];
    // Only the start is compared, since the message for a bad filter goes on with details of the
    // error.
    EXPECT_TRUE((toErr ? r.err : r.out).starts_with(line)) << r.out << r.err;
  }
}

// The identifiers of a listing, one a line, are what --devices - reads.
TEST_F(RolloutTest, DeviceNamesPipedIntoADryRun) {
  // Only the names are dropped on the way: the listing has pump-0 and so on, but the pipe carries
  // identifiers, so the dry run prints dev-0 alone.
  hub.On("GET", "/api/devices", Reply{200, R"({"index":0,"total":3,"devices":)" + page(0, 3) + "}"});
  RunResult names = Run({"list", "devices", "-o", "name"});
  ASSERT_EQ(names.status, 0) << names.err;
  EXPECT_EQ(names.out, "dev-0\ndev-1\ndev-2\n");
  RunResult dry = Run({"rollout", "start", "--devices", "-", "--dry-run", "c1", "img"}, names.out);
  EXPECT_EQ(dry.status, 0) << dry.err;
  const std::string id = rolloutIdOf(dry.out);
  EXPECT_EQ(dry.out, "Rollout " + id +
                         ": 3 devices of standard input in 2 waves (1, 2)\n"
                         "wave 1 dev-0\n"
                         "wave 2 dev-1\n"
                         "wave 2 dev-2\n");
  EXPECT_TRUE(Posts().empty());
}

}  // namespace
}  // namespace kesu::test
