// `list devices`, `show device`, `set device`, `add device`, `update device`
// and `remove device` against the fake hub: the exact requests sent, the
// lines printed and the exit statuses.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "hub/reindent.hpp"
#include "support/hub_headers.hpp"
#include "support/hub_test.hpp"

namespace kesu::test {
namespace {

using Args = std::vector<std::string>;
using Texts = std::vector<std::string>;

// Each text as a line of output.
std::string Join(const Texts& lines) {
  // The last line gets its line break too, so {"a", "b"} becomes "a\nb\n" and no lines at all give
  // an empty string. Expected output built this way can be compared with the program's whole
  // output by plain equality.
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

// Adds to HubTest the profile changes and the request check that several device tests share. Tests
// register a reply on the fake hub, run the program, then compare its status, its output and what
// the hub recorded. The helpers edit the profile in memory first and then write it, because a run
// sees only what was written.
class DevicesTest : public HubTest {
 protected:
  // With an expiry of 1 the program answers "login required" as soon as it reaches its login
  // check. A test can therefore tell whether some other check comes earlier, by seeing which
  // message is printed.
  void ExpireLogin() {
    profile.accessTokenExpiry = 1;
    WriteProfile();
  }
  // Changes the id alone. The stored device name stays as it was, so a test that looks at the name
  // has to set it itself.
  void SetDefaultDevice(const std::string& id) {
    profile.deviceId = id;
    WriteProfile();
  }
  // The one request the program sent.
  RecordedRequest Only() const {
    auto requests = hub.Requests();
    // A fatal assertion cannot be used in a function that returns a value, so a wrong count is
    // recorded as a failure and the test goes on. The empty RecordedRequest below keeps front()
    // from being called on an empty vector; with two or more requests the first one is returned.
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? RecordedRequest{} : requests.front();
  }
};

// ---------------------------------------------------------------- list devices

TEST_F(DevicesTest, ListDevicesBuildsTenantAndGroupUrls) {
  struct Case {
    Args args;
    std::string target;
  };
  // The query keeps the order filter, index, pageSize, with index 1 and page size 20 when they are
  // not given. In the filter a space turns into "+", "&" into %26, "=" into %3D and "#" into %23.
  // In the group id the dots stay but "/" turns into %2F, so "../accounts" remains a single path
  // segment.
  const std::vector<Case> cases = {
      {{}, "/api/devices?index=1&pageSize=20"},
      {{"--filter", "abc", "-i", "3", "-p", "5"}, "/api/devices?filter=abc&index=3&pageSize=5"},
      {{"G1"}, "/api/groups/G1/devices?index=1&pageSize=20"},
      {{"-g", "G1", "-f", "pump"}, "/api/groups/G1/devices?filter=pump&index=1&pageSize=20"},
      // Typed values cannot reach another endpoint or add parameters.
      {{"-f", "a b&index=9#x"}, "/api/devices?filter=a+b%26index%3D9%23x&index=1&pageSize=20"},
      {{"../accounts?x=1"}, "/api/groups/..%2Faccounts%3Fx%3D1/devices?index=1&pageSize=20"},
  };
  // One wildcard answers both the tenant and the group addresses, so a wrongly built address still
  // gets a good reply and shows up as a difference in the target comparison below.
  hub.On("GET", "/api/*", Reply{200, R"([{"id":"d1"}])"});
  for (const auto& c : cases) {
    Args args = {"list", "devices"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The hub's record grows over the whole loop. Comparing with the size before the run shows
    // that this case sent exactly one request, and the fatal check on it also guards the calls to
    // back().
    const size_t before = hub.Requests().size();
    RunResult r = Run(args);
    EXPECT_EQ(r.status, 0) << c.target;
    EXPECT_EQ(r.out, "[\n    {\n        \"id\": \"d1\"\n    }\n]\n") << c.target;
    auto requests = hub.Requests();
    ASSERT_EQ(requests.size(), before + 1) << c.target;
    EXPECT_EQ(requests.back().method, "GET");
    EXPECT_EQ(requests.back().target, c.target);
    EXPECT_EQ(HubHeadersOf(requests.back()), kHubHeaderSet);
  }
}

// Each of these answers leaves the exit status at 0. A 404 prints a fixed line and drops its body.
// A 500 prints a fixed line followed by the body re-indented, or by an empty line when the body is
// not JSON. A 200 with plain text is passed through, which is why "No devices found" differs in
// case and punctuation from the 404 line.
TEST_F(DevicesTest, ListDevicesReportsEachAnswer) {
  struct Case {
    Reply reply;
    std::string out;
  };
  const HeaderList text = {{"Content-Type", "text/plain"}};
  const std::vector<Case> cases = {
      {Reply{404, R"({"DeviceUUID":"x"})"}, "No devices Found.\n"},
      {Reply{500, R"({"error":"boom"})"},
       "Server Error Encountered. Please contact Kesu support.\n{\n    \"error\": \"boom\"\n}\n"},
      {Reply{500, "upstream down", text}, "Server Error Encountered. Please contact Kesu support.\n\n"},
      {Reply{200, "No devices found", text}, "No devices found\n"},
      {Reply{200, "[]"}, "[]\n"},
  };
  for (const auto& c : cases) {
    // The same route is registered again on each pass, and the loop depends on the newest reply
    // taking the place of the one before.
    hub.On("GET", "/api/devices", c.reply);
    RunResult r = Run({"list", "devices"});
    EXPECT_EQ(r.status, 0) << c.reply.body;
    EXPECT_EQ(r.out, c.out) << c.reply.body;
  }
}

// The missing group is reported on standard output, the surplus argument on standard error. In the
// second run G1 is taken as the group and only G2 is named. Both refusals come before anything is
// sent, as the empty record at the end shows.
TEST_F(DevicesTest, ListDevicesRefusesMissingOrExtraGroup) {
  RunResult missing = Run({"list", "devices", "--in_group"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "Group ID is required. Please add Group ID to the command.\n");

  RunResult extra = Run({"list", "devices", "G1", "G2"});
  EXPECT_EQ(extra.status, 1);
  EXPECT_TRUE(extra.err.starts_with("Error: unexpected arguments: G2\n")) << extra.err;
  EXPECT_TRUE(hub.Requests().empty());
}

// ---------------------------------------------------------------- show device

TEST_F(DevicesTest, ShowDeviceSelectsByNameThenArgumentThenDefault) {
  struct Case {
    Args args;
    std::string defaultDevice;
    std::string target;
  };
  // The first case offers a name, an argument and a default together, and the name wins. The third
  // drops the name and the argument wins over the default; the fourth leaves only the default. A
  // name travels in the query, where a space becomes "+", while an id is a path segment, where "/"
  // becomes %2F.
  const std::vector<Case> cases = {
      {{"--name", "pump-1", "1234"}, "dflt", "/api/devices/name?device_name=pump-1"},
      {{"-n", "my dev&x=1"}, "", "/api/devices/name?device_name=my+dev%26x%3D1"},
      {{"1234"}, "dflt", "/api/devices/1234"},
      {{}, "dflt", "/api/devices/dflt"},
      {{"a/b?c#d"}, "", "/api/devices/a%2Fb%3Fc%23d"},
  };
  hub.On("GET", "/api/devices/*", Reply{200, R"({"DeviceUUID":"u1","DeviceName":"pump-1"})"});
  for (const auto& c : cases) {
    // The profile carries over from one pass to the next, so the default is written anew each
    // time. Otherwise a case would run with the device of the case before it.
    SetDefaultDevice(c.defaultDevice);
    Args args = {"show", "device"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const size_t before = hub.Requests().size();
    RunResult r = Run(args);
    EXPECT_EQ(r.status, 0) << c.target;
    EXPECT_EQ(r.out, "{\n    \"DeviceUUID\": \"u1\",\n    \"DeviceName\": \"pump-1\"\n}\n") << c.target;
    auto requests = hub.Requests();
    ASSERT_EQ(requests.size(), before + 1) << c.target;
    EXPECT_EQ(requests.back().target, c.target);
    EXPECT_EQ(HubHeadersOf(requests.back()), kHubHeaderSet);
  }
}

// The login is expired for both runs, so the message printed reveals the order of the checks.
// Without a device the run stops at the missing id; with D1 given it gets past that point and
// stops at the login. The first message goes to standard error, the second to standard output.
TEST_F(DevicesTest, ShowDeviceWithoutAnyDeviceFailsBeforeLoginCheck) {
  ExpireLogin();
  RunResult r = Run({"show", "device"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(
      r.err.starts_with("Error: DEVICE_ID is required.\n1. Provide DEVICE_ID command arguement.\n"
                        "2. Use the --name and --tenant flags to lookup device by name.\n"
                        "3. Set device id in configuration\n"))
      << r.err;

  RunResult expired = Run({"show", "device", "D1"});
  EXPECT_EQ(expired.status, 1);
  EXPECT_EQ(expired.out, "login required\n");
  EXPECT_TRUE(hub.Requests().empty());
}

// The 404 body is valid JSON but is not shown. The 200 answer "hello" fails at its first
// character, which the message quotes, and the exit status is still 0.
TEST_F(DevicesTest, ShowDeviceReportsNotFoundAndNonJson) {
  hub.On("GET", "/api/devices/gone", Reply{404, R"({"DeviceUUID":"gone"})"});
  hub.On("GET", "/api/devices/odd", Reply{200, "hello", {{"Content-Type", "text/plain"}}});
  EXPECT_EQ(Run({"show", "device", "gone"}).out, "Device not found\n");
  RunResult odd = Run({"show", "device", "odd"});
  EXPECT_EQ(odd.status, 0);
  EXPECT_EQ(odd.out, "invalid character 'h' looking for beginning of value\n");
}

// A large answer is re-indented as it arrives: printed whole when it is good,
// and not at all when it turns out bad late or is cut short.
TEST_F(DevicesTest, ShowDeviceLargeAnswerIsPrintedWholeOrNotAtAll) {
  // Forty thousand entries such as {"name":"c0","env":{"A":"é"},"n":-1.5e3} make about 1.8 MB,
  // enough to arrive in many pieces. The nested object, the non-ASCII letter and the signed number
  // with an exponent may each be split between two pieces.
  std::string big = R"({"DeviceUUID":"u1","containers":[)";
  for (int i = 0; i < 40000; ++i) {
    big += std::string(i ? "," : "") + R"({"name":"c)" + std::to_string(i) + R"(","env":{"A":"é"},"n":-1.5e3})";
  }
  big += "]}";
  hub.On("GET", "/api/devices/big", Reply{200, big});
  // Only the very last byte is wrong: the closing brace is replaced by "x". Everything before it
  // is good JSON, so output written too early would appear ahead of the error. The next reply
  // sends half the text but announces the full length, so the client sees the connection close
  // before the promised bytes have come.
  hub.On("GET", "/api/devices/bad", Reply{200, big.substr(0, big.size() - 1) + "x"});
  hub.On("GET", "/api/devices/short",
         Reply{200, big.substr(0, big.size() / 2), {{"Content-Length", std::to_string(big.size())}}});

  RunResult whole = Run({"show", "device", "big"});
  EXPECT_EQ(whole.status, 0);
  // Compared with == inside EXPECT_TRUE so that a failure prints a size rather than two texts of
  // several megabytes. The expected text comes from re-indenting the complete answer in one go,
  // which ties the piecewise result to the whole-body one.
  EXPECT_TRUE(whole.out == hub::Reindent(big).value() + "\n") << whole.out.size();

  RunResult bad = Run({"show", "device", "bad"});
  EXPECT_EQ(bad.out, "invalid character 'x' after object key:value pair\n");

  RunResult cutShort = Run({"show", "device", "short"});
  // A single line means that the error stands alone, with no part of the half answer printed
  // before it.
  ASSERT_EQ(Lines(cutShort.out).size(), 1u) << cutShort.out.substr(0, 200);
  EXPECT_NE(cutShort.out.find("transfer closed"), std::string::npos) << cutShort.out;

  // The stored token echoed anywhere, across the pieces it arrives in, is
  // redacted as in a whole body.
  std::string echoed = big;
  std::string redacted = big;
  // From the end, so that each insertion leaves the earlier places as they were.
  for (size_t at : {big.size() - 60, big.size() / 2 + 7, big.size() / 3, size_t{60}}) {
    // Finds the start of the next name value, such as "c1, and puts the text just inside its quote
    // so that the JSON stays valid. Offset 60 lies beyond the "containers" key, which would match
    // as well. Offset size - 60 still has the last name, 39 bytes from the end, ahead of it;
    // without a match npos + 1 would wrap to 0 and insert before the opening brace. Searching the
    // untouched text gives both copies the same places.
    const size_t quote = big.find("\"c", at);
    echoed.insert(quote + 1, profile.accessToken);
    redacted.insert(quote + 1, "[redacted]");
  }
  hub.On("GET", "/api/devices/echo", Reply{200, echoed});
  RunResult echo = Run({"show", "device", "echo"});
  EXPECT_TRUE(echo.out == hub::Reindent(redacted).value() + "\n") << echo.out.substr(0, 300);
}

// A request that gets no answer prints what happened to it, naming the request.
TEST_F(DevicesTest, ShowDeviceSaysWhyNoAnswerCame) {
  hub.On("GET", "/api/devices/D1", Reply{200, "{}", {}, std::chrono::seconds(30)});  // never in time
  FakeHub otherName(FakeHub::Identity::OtherName);
  struct Case {
    const char* name;
    std::string serverUrl;
    EnvList env;
    std::string cause;
  };
  // The third case trusts this same authority while talking to the other hub, so the host name is
  // left as the expected reason for the failure.
  const std::string ca = hub.CaFile().string();
  const Case cases[] = {
      {"stalled", hub.Url(), {{"SSL_CERT_FILE", ca}, {"KESU_STALL_SECONDS", "1"}}, "no answer for 1 s"},
      {"untrusted",
       hub.Url(),
       {},
       "certificate not trusted (set SSL_CERT_FILE to a PEM bundle to trust a private certificate authority)"},
      {"wrong host name", otherName.Url(), {{"SSL_CERT_FILE", ca}}, "host name does not match the certificate"},
  };
  for (const auto& c : cases) {
    profile.serverUrl = c.serverUrl;
    WriteProfile();
    RunOptions options = Options({"show", "device", "D1"});
    // This replaces the environment settings from Options instead of adding to them. The untrusted
    // case can therefore run without SSL_CERT_FILE, and the other two have to name the file
    // themselves. In the stalled case a limit of 1 s meets a reply held back for 30 s.
    options.env = c.env;
    RunResult r = RunKesu(options);
    EXPECT_EQ(r.status, 0) << c.name;
    // The failure is ordinary output here: it is printed on standard output with status 0, and
    // standard error stays empty.
    EXPECT_EQ(r.out, "Get \"" + c.serverUrl + "/api/devices/D1\": " + c.cause + "\n") << c.name;
    EXPECT_EQ(r.err, "") << c.name;
  }
  EXPECT_EQ(hub.Requests().size(), 1u);  // only the stalled one got through
  EXPECT_TRUE(otherName.Requests().empty());
}

// ---------------------------------------------------------------- set device

TEST_F(DevicesTest, SetDeviceByNameEncodesTheNameAndStoresTheDefault) {
  // The route is registered without a query, yet it answers the request whose target ends in
  // "?device_name=my+dev". The full target is checked separately below.
  hub.On("GET", "/api/devices/name", Reply{200, R"({"DeviceUUID":"abc","DeviceName":"sensor-1"})"});
  RunResult r = Run({"set", "device", "-n", "my dev"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "DeviceId:abc (sensor-1) has been set in default configuration.\n");
  RecordedRequest request = Only();
  EXPECT_EQ(request.target, "/api/devices/name?device_name=my+dev");
  EXPECT_EQ(HubHeadersOf(request), (Texts{"Cache-Control: no-cache", "Authorization: Bearer test-access-token"}));
  // What is stored comes from the hub's answer, not from the command line: "my dev" was typed, but
  // "sensor-1" is kept as the name.
  EXPECT_EQ(home.ConfigValue("production.deviceid"), "abc");
  EXPECT_EQ(home.ConfigValue("production.devicename"), "sensor-1");
}

// The slash is escaped in the address, so the id stays one path segment, while the message and the
// stored value hold it unescaped. The answer spells its keys with a small "d", unlike the by-name
// test, and both spellings have to decode.
TEST_F(DevicesTest, SetDeviceById) {
  hub.On("GET", "/api/devices/a%2Fb", Reply{200, R"({"deviceUUID":"a/b","deviceName":"s"})"});
  RunResult r = Run({"set", "device", "--id", "a/b"});
  EXPECT_EQ(r.out, "DeviceId:a/b (s) has been set in default configuration.\n");
  EXPECT_EQ(home.ConfigValue("production.deviceid"), "a/b");
}

// Names the hub gives may hold anything: the stored name reads back the
// same at the next start, and on a terminal its control characters are shown
// escaped rather than sent to the terminal.
TEST_F(DevicesTest, SetDeviceStoresAnyNameAndShowsItSafely) {
  const std::pair<std::string, std::string> names[] = {{R"(-\r)", "-\r"},
                                                       {R"(?\r)", "?\r"},
                                                       {R"(:\r)", ":\r"},
                                                       {R"(a\rb)", "a\rb"},
                                                       {R"(\ra)", "\ra"},
                                                       {R"(x\u0085)", "x\xc2\x85"},
                                                       {R"(x\u2028)", "x\xe2\x80\xa8"},
                                                       {R"(\u001b]0;owned\u0007)", "\x1b]0;owned\x07"}};
  for (const auto& [json, name] : names) {
    SCOPED_TRACE(json);
    hub.On("GET", "/api/devices/X", Reply{200, R"({"DeviceUUID":"X","DeviceName":")" + json + R"("})"});
    RunResult r = Run({"set", "device", "-i", "X"});
    // The output is captured here and not sent to a terminal, so control characters are expected
    // unchanged. The escaped form is checked at the end of the test.
    EXPECT_EQ(r.out, "DeviceId:X (" + name + ") has been set in default configuration.\n");
    EXPECT_EQ(r.err, "");
    // A second run has to read the configuration that the first one wrote. Finding the environment
    // line as well shows that the odd name has not spoiled the rest of the output.
    RunResult config = Run({"show", "config"});
    EXPECT_NE(config.out.find("Environment: production\n"), std::string::npos) << config.out;
    EXPECT_NE(config.out.find("Device Name: " + name + "\n"), std::string::npos) << config.out;
  }

  // On a terminal (`script` gives the program one).
  hub.On("GET", "/api/devices/X", Reply{200, R"({"DeviceUUID":"X\u001b[8m","DeviceName":"\u001b]0;owned\u0007"})"});
  // These are arguments for script, not for the program: -q keeps it quiet, -e passes on the exit
  // status, -c gives the command to run, and /dev/null receives the transcript. The binary is
  // replaced afterwards so that script is what gets started.
  RunOptions options = Options({"-qec", std::string(KESU_BINARY) + " set device -i X", "/dev/null"});
  options.binary = "/usr/bin/script";
  RunResult shown = RunKesu(options);
  // The doubled backslashes expect the visible characters \x1b, not an escape byte. The line ends
  // in "\r\n" because the terminal turns each line feed into that pair.
  EXPECT_EQ(shown.out, "DeviceId:X\\x1b[8m (\\x1b]0;owned\\x07) has been set in default configuration.\r\n");
}

TEST_F(DevicesTest, SetDeviceWithoutDeviceRecordKeepsTheDefault) {
  profile.deviceId = "old-id";
  profile.deviceName = "old-name";
  WriteProfile();
  // Three ways of not being a device record: text that is not JSON, an object with a name but no
  // id, and an array. The second shows that a name alone must not overwrite the stored one, which
  // is why the profile above holds both an old id and an old name.
  for (const std::string body : {"not json", R"({"DeviceName":"nameless"})", R"(["x"])"}) {
    hub.On("GET", "/api/devices/X", Reply{200, body});
    RunResult r = Run({"set", "device", "-i", "X"});
    EXPECT_EQ(r.status, 0) << body;
    EXPECT_EQ(r.out, "Error device does not exist\n") << body;
    EXPECT_EQ(home.ConfigValue("production.deviceid"), "old-id");
    EXPECT_EQ(home.ConfigValue("production.devicename"), "old-name");
  }
}

// Giving both and giving neither have messages of their own. Both end with status 1 on standard
// output, before any request is sent.
TEST_F(DevicesTest, SetDeviceNeedsExactlyOneOfIdAndName) {
  RunResult both = Run({"set", "device", "-i", "X", "-n", "Y"});
  EXPECT_EQ(both.status, 1);
  EXPECT_EQ(both.out, "Please provide either Device ID or Name\n");
  RunResult neither = Run({"set", "device"});
  EXPECT_EQ(neither.status, 1);
  EXPECT_EQ(neither.out, "Device ID or Name is required\n");
  EXPECT_TRUE(hub.Requests().empty());
}

// ---------------------------------------------------------------- add device

constexpr const char* kCpuDefault = "Cpu type not provided, defaulting to 'undefined'";
constexpr const char* kTargetDefault = "Target type not provided, defaulting to 'undefined'";
// Printed by the file form only. When flags are used without -a, the body also carries "undefined"
// for the ABI, but no line announces it.
constexpr const char* kAbiDefault = "Target ABI not provided, defaulting to 'undefined'";
// The device name is part of this text, so a test that expects it has to add a device called
// pump-7.
constexpr const char* kAdded =
    "Device: 'pump-7' added to Account: 'test-account', Tenant Name: 'test-tenant' successfully";
// The tenant in this answer is deliberately not the one in kShownAnswer, so a program that merely
// echoed the hub's answer would fail the comparison.
constexpr const char* kAddAnswer = R"({"deviceUUID":"d-1","pskSecret":"psk","tenantUUID":"someone-else"})";
// Indented by two spaces, unlike the four used for other answers. The tenant id is the one the
// group lookup sends as tenant_id, not the one in the hub's reply.
constexpr const char* kShownAnswer =
    "{\n  \"deviceUUID\": \"d-1\",\n  \"pskSecret\": \"psk\",\n  \"tenantUUID\": "
    "\"7f7f7f7f-8e8e-9d9d-acac-bbbbbbbbbbbb\"\n}";

// The body is compared as exact text, so the order of the fields matters as well as their values.
// With flags, a device is enabled unless told otherwise; the file form takes a missing "enabled"
// as false.
TEST_F(DevicesTest, AddDeviceFromFlagsSendsAllNineFieldsAndShowsTheAnswer) {
  hub.On("POST", "/api/devices", Reply{200, kAddAnswer});
  RunResult r = Run({"add", "device", "-n", "pump-7", "-s", "SN1"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, Join({kCpuDefault, kTargetDefault, kAdded, kShownAnswer}));
  RecordedRequest request = Only();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/api/devices");
  EXPECT_EQ(HubHeadersOf(request), kHubHeaderSet);
  EXPECT_EQ(request.body,
            R"({"serialNumber":"SN1","deviceName":"pump-7","cpu":"undefined","target":"undefined","description":"",)"
            R"("enabled":true,"targetAbi":"undefined","aotEnabled":false,"xip":false})");
}

// Here -o and -x are plain switches, so "extra-arg" after -x is a surplus argument, which is
// accepted and ignored. With cpu and target given, no default notices come before the success
// line, and -o passes its check.
TEST_F(DevicesTest, AddDeviceFlagValuesReachTheBody) {
  hub.On("POST", "/api/devices", Reply{200, kAddAnswer});
  RunResult r = Run({"add", "device", "-o", "-c", "cortex-m4", "-t", "thumbv7", "-n", "pump-7", "-s", "S", "-a", "eabi",
                     "-d", "cold room", "--enabled=false", "-x", "extra-arg"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, Join(Texts{kAdded, kShownAnswer}));
  EXPECT_EQ(Only().body,
            R"({"serialNumber":"S","deviceName":"pump-7","cpu":"cortex-m4","target":"thumbv7",)"
            R"("description":"cold room","enabled":false,"targetAbi":"eabi","aotEnabled":true,"xip":true})");
}

TEST_F(DevicesTest, AddDeviceValidationStopsWithStatusOne) {
  struct Case {
    Args args;
    Texts out;
  };
  // The cases show the order of the checks. The first has a name, so it prints both default
  // notices and stops at the serial number. The second has no name and stops before any notice.
  // The third has a cpu but no target, which -o does not accept even though name and serial number
  // are present.
  const std::vector<Case> cases = {
      {{"-n", "pump-7"}, {kCpuDefault, kTargetDefault, "Serial number is required"}},
      {{"-s", "SN1"}, {"Device name is required"}},
      {{"-o", "-c", "cortex-m4", "-n", "p", "-s", "S"},
       {"Device cpu type and architecture type are required when AOT is enabled"}},
      // The ahead-of-time requirement comes before any form, the file form included.
      {{"-o", "-f", "missing.yaml"}, {"Device cpu type and architecture type are required when AOT is enabled"}},
  };
  for (const auto& c : cases) {
    Args args = {"add", "device"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = Run(args);
    EXPECT_EQ(r.status, 1) << args.back();
    EXPECT_EQ(r.out, Join(c.out)) << args.back();
  }
  EXPECT_TRUE(hub.Requests().empty());
}

TEST_F(DevicesTest, AddDeviceRefusedByTheHubPrintsItsReason) {
  // A 201 counts as a refusal although it is a success code in HTTP: the body is printed as the
  // reason and the status stays 0. Giving -c and -t keeps the default notices out of the expected
  // output.
  hub.On("POST", "/api/devices", Reply{201, "already registered", {{"Content-Type", "text/plain"}}});
  RunResult r = Run({"add", "device", "-n", "pump-7", "-s", "SN1", "-c", "c", "-t", "t"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Add device: 'pump-7' to tenant: 'test-tenant' failed with error: already registered\n");
}

TEST_F(DevicesTest, AddDeviceFromFile) {
  struct Case {
    std::string name;
    std::string file;
    Texts messages;  // before the success lines
    std::string body;
  };
  // Text fields keep the characters of the file, so 0042 stays "0042" and is not read as a number,
  // while "~" gives an empty description. Unquoted yes and On are true and n is false. Keys that
  // are not device fields, such as "other", are ignored. The JSON text is stored under the same
  // .yaml name, so the content and not the extension has to decide.
  const std::vector<Case> cases = {
      {"yaml without enabled or targetAbi",
       "serialNumber: SN-0042\ndeviceName: pump-7\ncpu: cortex-m4\ntarget: thumbv7\n",
       {kAbiDefault},
       R"({"serialNumber":"SN-0042","deviceName":"pump-7","cpu":"cortex-m4","target":"thumbv7","description":"",)"
       R"("enabled":false,"targetAbi":"undefined","aotEnabled":false,"xip":false})"},
      {"json object",
       R"({"serialNumber": "S", "deviceName": "pump-7", "cpu": "c", "target": "t", "targetAbi": "abi",)"
       R"( "enabled": true, "xip": true, "other": [1, 2]})",
       {},
       R"({"serialNumber":"S","deviceName":"pump-7","cpu":"c","target":"t","description":"",)"
       R"("enabled":true,"targetAbi":"abi","aotEnabled":false,"xip":true})"},
      {"yaml 1.1 booleans and scalars as text",
       "serialNumber: 0042\ndeviceName: pump-7\ndescription: ~\nenabled: yes\naotEnabled: On\nxip: n\n",
       {kCpuDefault, kTargetDefault, kAbiDefault},
       R"({"serialNumber":"0042","deviceName":"pump-7","cpu":"undefined","target":"undefined","description":"",)"
       R"("enabled":true,"targetAbi":"undefined","aotEnabled":true,"xip":false})"},
  };
  hub.On("POST", "/api/devices", Reply{200, kAddAnswer});
  for (const auto& c : cases) {
    home.WriteFile("dev.yaml", c.file);
    const size_t before = hub.Requests().size();
    // Flag values play no part in the file form.
    RunResult r = Run({"add", "device", "-f", "dev.yaml", "-n", "flag-name", "-s", "flag-sn"});
    EXPECT_EQ(r.status, 0) << c.name;
    Texts expected = c.messages;
    expected.insert(expected.end(), {kAdded, kShownAnswer});
    EXPECT_EQ(r.out, Join(expected)) << c.name;
    auto requests = hub.Requests();
    ASSERT_EQ(requests.size(), before + 1) << c.name;
    EXPECT_EQ(requests.back().body, c.body) << c.name;
  }
}

TEST_F(DevicesTest, AddDeviceFileProblems) {
  struct Case {
    std::string name;
    std::optional<std::string> file;  // nullopt: no file at all
    std::string out;
    int status;
  };
  // An empty file is not an error in itself: it yields a device with no fields, which then fails
  // the name check with status 1. Reading and decoding failures end with status 0. A quoted "true"
  // is text and is refused, although a bare yes or On is accepted as a boolean.
  const std::vector<Case> cases = {
      {"missing file", std::nullopt, "Error reading file: dev.yaml\n", 0},
      {"empty file", "", "Device name is required\n", 1},
      {"not a boolean", "deviceName: p\nenabled: maybe\n", "Error deserializing json from file: dev.yaml\n", 0},
      {"quoted boolean", "deviceName: p\nenabled: \"true\"\n", "Error deserializing json from file: dev.yaml\n", 0},
      {"list for a text", "deviceName: [a, b]\n", "Error deserializing json from file: dev.yaml\n", 0},
      {"not a mapping", "- a\n- b\n", "Error deserializing json from file: dev.yaml\n", 0},
      {"broken yaml", "deviceName: [\n", "Error deserializing json from file: dev.yaml\n", 0},
  };
  for (const auto& c : cases) {
    // Removes the file left by the previous case, so that a case without one really finds nothing.
    // On the first pass there is no file yet, and remove then just returns false.
    std::filesystem::remove(home.Path() / "dev.yaml");
    if (c.file) home.WriteFile("dev.yaml", *c.file);
    RunResult r = Run({"add", "device", "-f", "dev.yaml"});
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
  }
  EXPECT_TRUE(hub.Requests().empty());
}

TEST_F(DevicesTest, AddDeviceGroupFormLooksUpTheGroupAndNeverReadsTheFile) {
  hub.On("GET", "/api/groups/name",
         Reply{200, R"({"name":"plant a","id":"g1","properties":{"site":{"floor":[1,2]}},"index":3})"});
  // With -g the name is that of a group and the file is not opened: missing.yaml does not exist,
  // yet no reading error appears. The name is escaped in the query, so "&x=1" stays part of it and
  // adds no parameter.
  RunResult r = Run({"add", "device", "-g", "-f", "missing.yaml", "-n", "plant a&x=1"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "{\n    \"name\": \"plant a\",\n    \"id\": \"g1\",\n    \"properties\": {\n        \"site\": {\n"
            "            \"floor\": [\n                1,\n                2\n            ]\n        }\n    },\n"
            "    \"index\": 3\n}\n");
  RecordedRequest request = Only();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/api/groups/name?tenant_id=7f7f7f7f-8e8e-9d9d-acac-bbbbbbbbbbbb&name=plant+a%26x%3D1");
  // The headers are written out in full here: this lookup sends a content type and no
  // Cache-Control, the reverse of the lookup by name in `set device`.
  EXPECT_EQ(HubHeadersOf(request),
            (Texts{"Authorization: Bearer test-access-token", "Content-Type: application/json"}));
}

TEST_F(DevicesTest, AddDeviceGroupFormReportsRefusal) {
  // The body of the refusal becomes the reason in the printed line, and the exit status is still
  // 0.
  hub.On("GET", "/api/groups/name", Reply{404, "no such group", {{"Content-Type", "text/plain"}}});
  RunResult r = Run({"add", "device", "-g", "-n", "plant-a"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Error adding device to group: plant-a failed with error: no such group\n");
}

TEST_F(DevicesTest, AddDeviceGroupFormBoundsTheNestingOfProperties) {
  const auto group = [](int levels) {
    // Builds that many arrays, one inside the other, as the properties. With the object around
    // them, 9990 gives 9991 levels.
    return R"({"name":"g","id":"g1","properties":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
  };
  hub.On("GET", "/api/groups/name", Reply{200, group(9990)});
  RunResult tooDeep = Run({"add", "device", "-g", "-n", "g"});
  EXPECT_EQ(tooDeep.status, 0);
  EXPECT_EQ(tooDeep.out, "invalid character '[' exceeded max depth\n");

  // Within the bound the group is shown; properties must be an object to decode.
  hub.On("GET", "/api/groups/name",
         Reply{200, R"({"name":"g","properties":)" + std::string(510, '[') + "{}" + std::string(510, ']') + "}"});
  // The outer object, 510 arrays and the innermost object make 1 + 510 + 1 = 512 levels. That
  // depth is accepted, so the complaint is about the kind of value: properties is an array where
  // an object is needed.
  RunResult wrongKind = Run({"add", "device", "-g", "-n", "g"});
  EXPECT_EQ(wrongKind.out, "cannot unmarshal array into GroupObject.properties of type object\n");
  std::string deep = R"({"name":"g","properties":)";
  // Again 512 levels, the outer object and 511 nested ones, but now properties is an object, so
  // the group decodes and is printed.
  for (int i = 0; i < 511; ++i) deep += R"({"k":)";
  deep += "1" + std::string(511, '}') + "}";
  hub.On("GET", "/api/groups/name", Reply{200, deep});
  RunResult fits = Run({"add", "device", "-g", "-n", "g"});
  EXPECT_EQ(fits.status, 0);
  EXPECT_TRUE(fits.out.starts_with("{\n    \"name\": \"g\",\n")) << fits.out.substr(0, 200);
  EXPECT_TRUE(fits.err.empty()) << fits.err;
}

TEST_F(DevicesTest, FieldsNotReadDoNotDecideWhetherADeviceDecodes) {
  hub.On("GET", "/api/devices/D1",
         Reply{200, R"({"DeviceUUID":"D1","DeviceName":"pump","lastSeen":1e400,"extra":{"n":-1e999,"s":"\ud800"}})"});
  RunResult r = Run({"set", "device", "-i", "D1"});
  EXPECT_EQ(r.out, "DeviceId:D1 (pump) has been set in default configuration.\n");
  EXPECT_EQ(home.ConfigValue("production.deviceid"), "D1");
}

// An answer larger than the bound stops being read and is reported as an
// answer whose body could not be read.
TEST_F(DevicesTest, AnswersOverTheSizeLimitAreNotRead) {
  hub.On("GET", "/api/devices/big", Reply{200, R"({"DeviceUUID":"big","pad":")" + std::string(4096, 'x') + "\"}"});
  RunOptions options = Options({"show", "device", "big"});
  // Added to the settings from Options, which stay in force. The answer is 4125 bytes long, over
  // the first limit of 1024 and under the later one of 8192.
  options.env.emplace_back("KESU_MAX_ANSWER_BYTES", "1024");
  RunResult over = RunKesu(options);
  EXPECT_EQ(over.status, 0);
  EXPECT_EQ(over.out, "response body too large\n");

  // Relies on the limit still being the last entry; a setting appended in between would be
  // overwritten instead.
  options.env.back().second = "8192";
  RunResult within = RunKesu(options);
  EXPECT_TRUE(within.out.starts_with("{\n    \"DeviceUUID\": \"big\",")) << within.out.substr(0, 100);
}

// ---------------------------------------------------------------- update device

TEST_F(DevicesTest, UpdateDeviceSendsOnlyTheGivenFields) {
  struct Case {
    Args args;
    std::string body;
  };
  // The fields go out in a fixed order whatever the order of the flags: --desc comes first in the
  // first case, yet "enabled" leads the body. Booleans ignore case, and a value that is neither
  // true nor false drops its field, so "maybe" leaves {} and the request is still sent. Unlike in
  // `add device`, -o and -x take a value here.
  const std::vector<Case> cases = {
      {{"D1", "--desc", "cold room", "--enabled", "FALSE"}, R"({"enabled":false,"description":"cold room"})"},
      {{"D1", "--aot", "maybe"}, "{}"},
      {{"D1", "--name", "pump-8", "extra"}, R"({"DeviceName":"pump-8"})"},
      {{"D1", "-s", "S", "-e", "true", "-c", "C", "-t", "T", "-a", "A", "-n", "N", "-o", "TRUE", "-x", "false", "-d",
        "D"},
       R"({"DeviceName":"N","serialNumber":"S","cpu":"C","target":"T","enabled":true,"description":"D",)"
       R"("targetAbi":"A","aotEnabled":true,"xip":false})"},
  };
  hub.On("PATCH", "/api/devices/D1", Reply{200, R"({"ok":true})"});
  for (const auto& c : cases) {
    Args args = {"update", "device"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const size_t before = hub.Requests().size();
    RunResult r = Run(args);
    EXPECT_EQ(r.status, 0) << c.body;
    EXPECT_EQ(r.out, "{\n    \"ok\": true\n}\n") << c.body;
    auto requests = hub.Requests();
    ASSERT_EQ(requests.size(), before + 1) << c.body;
    EXPECT_EQ(requests.back().method, "PATCH");
    EXPECT_EQ(requests.back().target, "/api/devices/D1");
    EXPECT_EQ(requests.back().body, c.body);
    EXPECT_EQ(HubHeadersOf(requests.back()), kHubHeaderSet);
  }
}

// No arguments at all is answered with a hint and status 0; a field without a device is an error
// with status 1. Both runs need a profile with no default device, so the default is set only after
// them.
TEST_F(DevicesTest, UpdateDeviceChoosesTheDevice) {
  RunResult nothing = Run({"update", "device"});
  EXPECT_EQ(nothing.status, 0);
  EXPECT_EQ(nothing.out, "No arguments provided. Please provide at least one argument to update the device.\n");

  RunResult noDevice = Run({"update", "device", "--name", "pump-8"});
  EXPECT_EQ(noDevice.status, 1);
  EXPECT_EQ(noDevice.out,
            "DEVICE_ID is required.\n1. Provide DEVICE_ID command arguement.\n2. Set device id in configuration\n");
  EXPECT_TRUE(hub.Requests().empty());

  SetDefaultDevice("dflt");
  hub.On("PATCH", "/api/devices/dflt", Reply{404, R"({"error":"x"})"});
  RunResult byDefault = Run({"update", "device", "--name", "pump-8"});
  EXPECT_EQ(byDefault.out, "Device not found\n");

  // Only the 404 gets a fixed message. The body of a 500 is printed re-indented just like a good
  // answer, with no line about a server error as in `list devices`.
  hub.On("PATCH", "/api/devices/a%2Fb%3Fc", Reply{500, R"({"error":"x"})"});
  RunResult escaped = Run({"update", "device", "a/b?c", "-d", "x"});
  EXPECT_EQ(escaped.out, "{\n    \"error\": \"x\"\n}\n");
  EXPECT_EQ(hub.Requests().size(), 2u);
}

// ---------------------------------------------------------------- remove device

constexpr const char* kRemovePrompt =
    "You are about to permanently remove a device from the Kesu Hub.\nDevice ID: D1\nAre you sure you want to "
    "proceed?(y/n)\n";

TEST_F(DevicesTest, RemoveDeviceAsksFirst) {
  struct Case {
    std::optional<std::string> input;  // nullopt: input at its end
    bool deletes;
  };
  // "Y", "yes" and a "y" without a line break all confirm. An empty line, the end of input and a
  // "y" after a space do not, so the answer is not trimmed before it is judged. Declining is no
  // failure, and the status is 0 either way.
  const std::vector<Case> cases = {
      {"Y\n", true}, {"yes\n", true}, {"y", true},           {"n\n", false},
      {"\n", false}, {" y\n", false}, {std::nullopt, false},
  };
  hub.On("DELETE", "/api/devices/D1", Reply{200, R"({"deleted":"D1"})"});
  for (const auto& c : cases) {
    const size_t before = hub.Requests().size();
    RunResult r = Run({"remove", "device", "D1"}, c.input);
    const std::string label = c.input.value_or("<end of input>");
    EXPECT_EQ(r.status, 0) << label;
    EXPECT_EQ(r.out, std::string(kRemovePrompt) + (c.deletes ? "{\n    \"deleted\": \"D1\"\n}\n" : "Command aborted\n"))
        << label;
    EXPECT_EQ(hub.Requests().size(), before + (c.deletes ? 1 : 0)) << label;
  }
  // The first recorded request belongs to the "Y" case, since cases that decline add nothing to
  // the record.
  RecordedRequest request = hub.Requests().front();
  EXPECT_EQ(request.method, "DELETE");
  EXPECT_EQ(request.body, "");
  EXPECT_EQ(HubHeadersOf(request), kHubHeaderSet);
}

TEST_F(DevicesTest, RemoveDeviceFromGroup) {
  hub.On("DELETE", "/api/groups/G%2F1/devices", Reply{200, "{}"});
  // The device comes first and the group second. The prompt shows the group as typed, while the
  // address escapes it: G/1 becomes the path segment G%2F1, and D&1 becomes the query value D%261.
  RunResult r = Run({"remove", "device", "D&1", "G/1", "--from_group"}, "y\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "You are about to remove a device from group G/1\nAre you sure you want to proceed?(y/n)\n{}\n");
  EXPECT_EQ(Only().target, "/api/groups/G%2F1/devices?device_id=D%261");
}

// --yes neither prints the prompt nor reads standard input (a "n" there is ignored).
TEST_F(DevicesTest, RemoveDeviceWithYesAsksNothing) {
  // The whole output is compared, so a prompt printed in either form would fail the test. The "n"
  // on standard input would have stopped the deletion had it been read.
  hub.On("DELETE", "/api/devices/D1", Reply{200, R"({"deleted":"D1"})"});
  hub.On("DELETE", "/api/groups/G1/devices", Reply{200, "{}"});
  RunResult device = Run({"remove", "device", "D1", "--yes"}, "n\n");
  EXPECT_EQ(device.status, 0);
  EXPECT_EQ(device.out, "{\n    \"deleted\": \"D1\"\n}\n");
  RunResult group = Run({"remove", "device", "D1", "G1", "-g", "-y"}, "n\n");
  EXPECT_EQ(group.status, 0);
  EXPECT_EQ(group.out, "{}\n");
  auto requests = hub.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/api/devices/D1");
  EXPECT_EQ(requests[1].target, "/api/groups/G1/devices?device_id=D1");
}

TEST_F(DevicesTest, RemoveDeviceRefusesBeforeThePrompt) {
  SetDefaultDevice("dflt");  // never used by remove
  // A "y" is waiting on standard input in both runs, so a prompt reached by mistake would be
  // confirmed and the request would show in the hub's record. The configured default is not used,
  // so a device is removed only when it is named.
  RunResult noDevice = Run({"remove", "device"}, "y\n");
  EXPECT_EQ(noDevice.status, 1);
  EXPECT_EQ(noDevice.out, "Device ID is required\n");

  RunResult noGroup = Run({"remove", "device", "D1", "--from_group"}, "y\n");
  EXPECT_EQ(noGroup.status, 1);
  EXPECT_EQ(noGroup.out, "Group ID is required. Please add Group ID to the command.\n");
  EXPECT_TRUE(hub.Requests().empty());
}

TEST_F(DevicesTest, RemoveDeviceAnsweredOtherThan200) {
  // Only 200 counts as success. Even 204, a success code in HTTP, leads to the same line as 403
  // and 404, and the body is not shown. The prompt still comes first, because the answer is known
  // only after the request.
  for (int status : {204, 403, 404}) {
    hub.On("DELETE", "/api/devices/D1", Reply{status, R"({"x":1})"});
    RunResult r = Run({"remove", "device", "D1"}, "y\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string(kRemovePrompt) + "Device Id not found\n") << status;
  }
}

}  // namespace
}  // namespace kesu::test
