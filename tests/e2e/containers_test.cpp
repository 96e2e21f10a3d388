// `run`, `clear`, `list containers` and `show twin` against the fake hub:
// the container set bodies, the device each command picks, the lines
// printed and the exit statuses.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/hub_headers.hpp"
#include "support/hub_test.hpp"

namespace kesu::test {
namespace {

using Args = std::vector<std::string>;

// Written before the POST goes out, so a refused deployment still shows it. The completion line
// below follows after a 201 answer.
constexpr const char* kRequesting = "Requesting container instantiation...\n";
constexpr const char* kCompleted = "Operation completed successfully.\n";
// An empty set travels as null, not as an empty array. The comparison is on the exact text, so []
// would fail here.
constexpr const char* kEmptySet = R"({"containers":null})";

// Both helpers edit the inherited profile and write it out, because the program under test reads
// its settings when it starts. A change therefore has to come before the Run it should affect, and
// it stays in force for later runs in the same test.
class ContainersTest : public HubTest {
 protected:
  void SetDefaultDevice(const std::string& id) {
    profile.deviceId = id;
    WriteProfile();
  }
  // With an expiry of 1, a later run that reaches the login check prints "login required", as
  // RunChecksItsArguments expects.
  void ExpireLogin() {
    profile.accessTokenExpiry = 1;
    WriteProfile();
  }
};

// ---------------------------------------------------------------- run

TEST_F(ContainersTest, RunSendsOneContainerPerPair) {
  struct Case {
    // Holds whatever follows the device option, which may be the --clear flag as well as name and
    // image words.
    Args pairs;
    std::string body;
  };
  // A reference without a colon gains ":latest", while one that has a colon is sent without that
  // addition, even with an empty tag as in "img:". For "reg:5000/img:2.0" the pieces are "reg",
  // "5000/img" and "2.0", and the first two are sent. A repeated name stays as two entries in the
  // order typed. With --clear alone the set is null, but pairs given after it are still deployed.
  const std::vector<Case> cases = {
      {{"c1", "img"}, R"({"containers":[{"name":"c1","image_ref":"img:latest"}]})"},
      {{"c1", "img:2.0"}, R"({"containers":[{"name":"c1","image_ref":"img:2.0"}]})"},
      {{"c1", "reg:5000/img:2.0"}, R"({"containers":[{"name":"c1","image_ref":"reg:5000/img"}]})"},
      {{"c1", "img:"}, R"({"containers":[{"name":"c1","image_ref":"img:"}]})"},
      {{"c1", ":1.0"}, R"({"containers":[{"name":"c1","image_ref":":1.0"}]})"},
      {{"c1", "sensor:1.2", "c2", "logger"},
       R"({"containers":[{"name":"c1","image_ref":"sensor:1.2"},{"name":"c2","image_ref":"logger:latest"}]})"},
      {{"c1", "a", "c1", "b"},
       R"({"containers":[{"name":"c1","image_ref":"a:latest"},{"name":"c1","image_ref":"b:latest"}]})"},
      {{"--clear"}, kEmptySet},
      {{"--clear", "c1", "img"}, R"({"containers":[{"name":"c1","image_ref":"img:latest"}]})"},
  };
  hub.On("POST", "/api/devices/D1/containers", Reply{201, ""});
  for (const auto& c : cases) {
    Args args = {"run", "-d", "D1"};
    args.insert(args.end(), c.pairs.begin(), c.pairs.end());
    // The hub keeps its record across the loop, so a case is judged by growth: exactly one new
    // request per run.
    const size_t before = hub.Requests().size();
    RunResult r = Run(args);
    EXPECT_EQ(r.status, 0) << c.body;
    EXPECT_EQ(r.out, std::string(kRequesting) + kCompleted) << c.body;
    auto requests = hub.Requests();
    // This has to be an ASSERT, since back() below would otherwise read from a list that may be
    // empty or end with an earlier case's request.
    ASSERT_EQ(requests.size(), before + 1) << c.body;
    EXPECT_EQ(requests.back().method, "POST");
    EXPECT_EQ(requests.back().body, c.body);
    // The deployment's headers are spelled out here, whereas the lookup and listing tests compare
    // against kHubHeaderSet.
    EXPECT_EQ(HubHeadersOf(requests.back()),
              (std::vector<std::string>{"Authorization: Bearer test-access-token", "Content-Type: application/json"}));
  }
}

TEST_F(ContainersTest, RunVerboseShowsEachContainer) {
  hub.On("POST", "/api/devices/D1/containers", Reply{201, ""});
  RunResult r = Run({"run", "-v", "-d", "D1", "c1", "img"});
  EXPECT_EQ(r.status, 0);
  // The report splits the reference: "img" appears as typed and the default tag has a line of its
  // own, although the request joins them as "img:latest". The report comes before the request
  // line.
  EXPECT_EQ(r.out,
            "Creating:  c1\n"
            "Container Name :  c1\n"
            "Image Reference:  img\n"
            "Device ID      :  D1\n"
            "Tag            :  latest\n" +
                std::string(kRequesting) + kCompleted);
}

TEST_F(ContainersTest, RunNameWinsOverDevice) {
  hub.On("GET", "/api/devices/name", Reply{200, R"({"DeviceUUID":"D9","DeviceName":"pump one"})"});
  hub.On("POST", "/api/devices/D9/containers", Reply{201, ""});
  RunResult r = Run({"run", "-v", "-d", "D1", "-n", "pump one", "c1", "img"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.starts_with("lookup device by name and tenant\nCreating:  c1\n")) << r.out;
  EXPECT_TRUE(
      r.out.ends_with("Device ID      :  D9\nTag            :  latest\n" + std::string(kRequesting) + kCompleted))
      << r.out;
  auto requests = hub.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/api/devices/name?device_name=pump+one");
  EXPECT_EQ(HubHeadersOf(requests[0]), kHubHeaderSet);
  EXPECT_EQ(requests[1].target, "/api/devices/D9/containers");
}

TEST_F(ContainersTest, RunWithUnknownDeviceNameDeploysNothing) {
  // Four ways for a lookup to yield no device: a 404, whose "stale" identifier must not be used,
  // plain text, JSON without DeviceUUID, and an empty body. They end in the same line and status.
  const std::vector<Reply> lookups = {
      Reply{404, R"({"DeviceUUID":"stale","error":"device not found"})"},
      Reply{200, "device not found", {{"Content-Type", "text/plain"}}},
      Reply{200, R"({"DeviceName":"ghost"})"},
      Reply{200, ""},
  };
  for (const auto& lookup : lookups) {
    // The loop relies on a later reply for the same route taking over from the earlier one.
    hub.On("GET", "/api/devices/name", lookup);
    const size_t before = hub.Requests().size();
    RunResult r = Run({"run", "-n", "ghost", "c1", "img"});
    EXPECT_EQ(r.status, 1) << lookup.body;
    EXPECT_EQ(r.out, "Error tenant does not exist\n") << lookup.body;
    // One more request means the lookup alone went out and no POST followed it.
    EXPECT_EQ(hub.Requests().size(), before + 1) << lookup.body;
  }
}

TEST_F(ContainersTest, RunUsesTheDefaultDeviceOrRefuses) {
  // This run has to come before SetDefaultDevice, while the profile has no default to fall back
  // on.
  RunResult none = Run({"run", "c1", "img"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "Device ID is required\n");
  EXPECT_TRUE(hub.Requests().empty());

  SetDefaultDevice("dflt");
  hub.On("POST", "/api/devices/dflt/containers", Reply{201, ""});
  RunResult byDefault = Run({"run", "c1", "img"});
  EXPECT_EQ(byDefault.status, 0);
  // The total is still one, so the refused run above added nothing.
  EXPECT_EQ(hub.Requests().size(), 1u);
}

TEST_F(ContainersTest, RunEscapesTheDeviceIdentifier) {
  // The identifier is one path segment. Left unescaped, the slash in "a/b?x=1" would split it and
  // the question mark would start a query, so the request would reach a different route.
  hub.On("POST", "/api/devices/a%2Fb%3Fx%3D1/containers", Reply{201, ""});
  RunResult r = Run({"run", "-d", "a/b?x=1", "c1", "img"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(hub.Requests().size(), 1u);
}

TEST_F(ContainersTest, RunAcceptsOnly201) {
  struct Case {
    int status;
    std::string line;
  };
  // Even 200 counts as a failure with status 1, because a created set is answered with 201. The
  // printed line starts with the code and its reason phrase, then the fixed hint.
  const std::vector<Case> cases = {
      {200, "200 OK: Check to see if image or AOT Configuration exists.\n"},
      {404, "404 Not Found: Check to see if image or AOT Configuration exists.\n"},
      {500, "500 Internal Server Error: Check to see if image or AOT Configuration exists.\n"},
  };
  for (const auto& c : cases) {
    hub.On("POST", "/api/devices/D1/containers", Reply{c.status, "{}"});
    RunResult r = Run({"run", "-d", "D1", "c1", "img"});
    EXPECT_EQ(r.status, 1) << c.status;
    EXPECT_EQ(r.out, std::string(kRequesting) + c.line) << c.status;
  }
}

TEST_F(ContainersTest, RunChecksItsArguments) {
  // A single word cannot form a pair. This error goes to stderr, unlike the two refusals below,
  // and starts_with leaves open what follows it there.
  RunResult odd = Run({"run", "-d", "D1", "c1"});
  EXPECT_EQ(odd.status, 1);
  EXPECT_TRUE(odd.err.starts_with("Error: invalid number of arguments, container definitions must be in pairs\n"))
      << odd.err;

  // Zero words pass the pairing check, being an even count, so a separate check reports the
  // missing images on stdout.
  RunResult empty = Run({"run", "-d", "D1"});
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.out, "No container images specified\n");

  // The same command now reports the login instead of the missing images, which fixes the order:
  // login first, then the check for an empty set.
  ExpireLogin();
  RunResult expired = Run({"run", "-d", "D1"});
  EXPECT_EQ(expired.status, 1);
  EXPECT_EQ(expired.out, "login required\n");
  EXPECT_TRUE(hub.Requests().empty());
}

// ---------------------------------------------------------------- clear

TEST_F(ContainersTest, ClearSendsTheEmptySetWhateverTheArguments) {
  SetDefaultDevice("dflt");
  hub.On("POST", "/api/devices/dflt/containers", Reply{201, ""});
  // The second form carries a complete pair, "c1 img", which run would deploy. Clear must ignore
  // it and still send null.
  for (const Args& args : {Args{"clear"}, Args{"clear", "c1", "img"}}) {
    RunResult r = Run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Removing all containers from device...\n" + std::string(kRequesting) + kCompleted +
                         "Successfully cleared device.\n");
    EXPECT_EQ(hub.Requests().back().body, kEmptySet);
  }
}

TEST_F(ContainersTest, ClearFailureEndsWithStatusOne) {
  // The heading is printed before the device is looked up, so it appears even when the name is
  // unknown. The request line is missing because no POST was attempted.
  hub.On("GET", "/api/devices/name", Reply{404, "{}"});
  RunResult unknown = Run({"clear", "-n", "ghost"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.out, "Removing all containers from device...\nError tenant does not exist\n");

  // Here the POST is sent and refused, so the request line appears, but the closing success line
  // must not.
  hub.On("POST", "/api/devices/D1/containers", Reply{500, "{}"});
  RunResult refused = Run({"clear", "-d", "D1"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "Removing all containers from device...\n" + std::string(kRequesting) +
                             "500 Internal Server Error: Check to see if image or AOT Configuration exists.\n");
}

// ---------------------------------------------------------------- list containers

constexpr const char* kContainers = R"([{"name":"c1","image_ref":"img:latest"}])";
// Answers are shown re-indented by four spaces per level with a final newline, while kContainers
// above is compact.
constexpr const char* kContainersShown =
    "[\n    {\n        \"name\": \"c1\",\n        \"image_ref\": \"img:latest\"\n    }\n]\n";

TEST_F(ContainersTest, ListContainersSelectsTheDevice) {
  struct Case {
    Args args;
    std::string defaultDevice;
    std::string device;  // the identifier listed
  };
  // Ordered to show precedence: an argument beats the default, the default serves when nothing is
  // typed, and --name beats both.
  const std::vector<Case> cases = {
      {{"D1"}, "dflt", "D1"},
      {{}, "dflt", "dflt"},
      {{"--name", "pump-7", "D1"}, "dflt", "D7"},
  };
  hub.On("GET", "/api/devices/name", Reply{200, R"({"DeviceUUID":"D7"})"});
  for (const auto& c : cases) {
    SetDefaultDevice(c.defaultDevice);
    hub.On("GET", "/api/devices/" + c.device + "/containers", Reply{200, kContainers});
    Args args = {"list", "containers"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = Run(args);
    EXPECT_EQ(r.status, 0) << c.device;
    // For the --name case the heading shows D7, the identifier the lookup returned, and not
    // "pump-7".
    EXPECT_EQ(r.out, "Containers defined for device: " + c.device + "\n" + kContainersShown);
    const RecordedRequest last = hub.Requests().back();
    EXPECT_EQ(last.target, "/api/devices/" + c.device + "/containers");
    EXPECT_EQ(HubHeadersOf(last), kHubHeaderSet);
  }
  const auto requests = hub.Requests();
  // The first two cases send one listing each and the third sends a lookup plus a listing, 1 + 1 +
  // 2 = 4. That places the lookup at index 2.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[2].target, "/api/devices/name?device_name=pump-7");
  EXPECT_EQ(HubHeadersOf(requests[2]), kHubHeaderSet);
}

TEST_F(ContainersTest, ListContainersLookupFailures) {
  // The routes include the query, so one path can answer differently for each name. The 404 is
  // judged by its status even though its body holds a DeviceUUID.
  hub.On("GET", "/api/devices/name?device_name=ghost", Reply{404, R"({"DeviceUUID":"x"})"});
  hub.On("GET", "/api/devices/name?device_name=odd", Reply{200, "not json", {{"Content-Type", "text/plain"}}});
  hub.On("GET", "/api/devices/name?device_name=blank", Reply{200, "{}"});
  EXPECT_EQ(Run({"list", "containers", "--name", "ghost"}).out, "Device not found\n");
  EXPECT_EQ(Run({"list", "containers", "--name", "odd"}).out, "Error parsing device id from name: odd\n");
  EXPECT_EQ(Run({"list", "containers", "--name", "blank"}).out, "Error parsing device id from name: blank\n");
  EXPECT_EQ(hub.Requests().size(), 3u);  // no listing after a failed lookup
}

TEST_F(ContainersTest, ListContainersAnswers) {
  // Three outcomes: a 404 gets the fixed line although its body is valid JSON, a 500 with plain
  // text ends in the parser's message, and a 200 is listed. The heading is absent from the first
  // two. The last shows the identifier as typed, "a/b", while the path carries "a%2Fb".
  hub.On("GET", "/api/devices/gone/containers", Reply{404, "[]"});
  hub.On("GET", "/api/devices/odd/containers", Reply{500, "oops", {{"Content-Type", "text/plain"}}});
  hub.On("GET", "/api/devices/a%2Fb/containers", Reply{200, "[]"});
  EXPECT_EQ(Run({"list", "containers", "gone"}).out, "Device not found\n");
  EXPECT_EQ(Run({"list", "containers", "odd"}).out, "invalid character 'o' looking for beginning of value\n");
  EXPECT_EQ(Run({"list", "containers", "a/b"}).out, "Containers defined for device: a/b\n[]\n");
}

TEST_F(ContainersTest, ListContainersWithoutAnyDeviceFailsBeforeLoginCheck) {
  // With the login expired as well, the missing device is what gets reported, so that check runs
  // first. It writes to stderr and leaves stdout empty.
  ExpireLogin();
  RunResult r = Run({"list", "containers"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("Error: DEVICE_ID is required.\n1. Provide DEVICE_ID command arguement.\n")) << r.err;
  EXPECT_TRUE(hub.Requests().empty());
}

// ---------------------------------------------------------------- show twin

TEST_F(ContainersTest, ShowTwinSelectsTheSoleArgumentElseTheDefault) {
  hub.On("GET", "/api/devices/*", Reply{200, R"({"reported":{}})"});
  // Two identifiers are not a sole argument, so neither is used. Without a default the command
  // refuses and sends nothing.
  RunResult none = Run({"show", "twin", "D1", "D2"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "Device id must be provided or set in config\n");
  EXPECT_TRUE(hub.Requests().empty());

  SetDefaultDevice("dflt");
  // Once a default exists, two arguments and no argument behave alike: both ask for "dflt".
  for (const Args& args : {Args{"show", "twin", "D1", "D2"}, Args{"show", "twin"}}) {
    RunResult r = Run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "{\n    \"reported\": {}\n}\n");
    EXPECT_EQ(hub.Requests().back().target, "/api/devices/dflt/twin/state");
  }
  Run({"show", "twin", "D1"});
  EXPECT_EQ(hub.Requests().back().target, "/api/devices/D1/twin/state");
  EXPECT_EQ(HubHeadersOf(hub.Requests().back()), kHubHeaderSet);
}

TEST_F(ContainersTest, ShowTwinAnswers) {
  // A 500 with a JSON body is printed like a normal answer and a 404 gets the fixed line. In "a#b"
  // the "#" must be sent as %23, or it would begin a fragment and cut off the rest of the path.
  hub.On("GET", "/api/devices/D1/twin/state", Reply{500, R"({"error":"x"})"});
  hub.On("GET", "/api/devices/gone/twin/state", Reply{404, R"({"error":"x"})"});
  hub.On("GET", "/api/devices/a%23b/twin/state", Reply{200, "{}"});
  EXPECT_EQ(Run({"show", "twin", "D1"}).out, "{\n    \"error\": \"x\"\n}\n");
  EXPECT_EQ(Run({"show", "twin", "gone"}).out, "Device not found\n");
  EXPECT_EQ(Run({"show", "twin", "a#b"}).out, "{}\n");
}

}  // namespace
}  // namespace kesu::test
