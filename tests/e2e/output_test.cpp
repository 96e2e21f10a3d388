// -o/--output and --jq on the commands that print hub answers, against the
// fake hub: every command unchanged without a choice, the formats after the
// commands' own lines, escaping on a terminal, the user's default from
// KESU_OUTPUT and the `output` key, jq errors before anything is sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "hub/reindent.hpp"
#include "support/hub_test.hpp"

namespace kesu::test {
namespace {

using Args = std::vector<std::string>;

// Ends in its own newline, so an expected table can be appended to it directly.
constexpr const char* kServerError = "Server Error Encountered. Please contact Kesu support.\n";

// The two devices differ in name and ID length and the second has an empty serial, so one page
// covers column widths and blank values. The records sit under `devices` beside `total`, which the
// --jq tests read as 2.
const std::string kDevicePage = R"({"index":1,"total":2,"devices":[
  {"DeviceUUID":"d-1","DeviceName":"pump-1","serialNumber":"S1","cpu":"esp32","target":"xtensa"},
  {"DeviceUUID":"d-22","DeviceName":"pump-22","serialNumber":"","cpu":"nrf52","target":"arm"}]})";

const std::string kDeviceTable =
    "NAME      ID     SERIAL   CPU     TARGET\n"
    "pump-1    d-1    S1       esp32   xtensa\n"
    "pump-22   d-22   <none>   nrf52   arm\n";

class OutputTest : public HubTest {
 protected:
  OutputTest() {
    profile.accessLevel = "KesuAdmin";  // the operator's commands too
    // Has to follow the assignment, so that the profile it writes carries the new access level.
    WriteProfile();
  }
  // The extra variables go after those that Options sets up, so the fixture's environment stays in
  // place. `terminal` says whether the program should take its stdout for a terminal, which
  // decides if control characters are escaped.
  RunResult RunWith(Args args, EnvList env, bool terminal = false) const {
    RunOptions options = Options(std::move(args));
    options.env.insert(options.env.end(), env.begin(), env.end());
    options.stdoutTerminal = terminal;
    return RunKesu(options);
  }
  // Appends to the text ReadConfig returns, so the other keys stay and a second call does not
  // remove the line of the first. The value goes between double quotes as it is, so it must hold
  // no quote or backslash.
  void WriteOutputKey(const std::string& value) const {
    home.WriteConfig(home.ReadConfig() + "output: \"" + value + "\"\n");
  }
};

// Every command that prints an answer's JSON, with the line it prints first.
struct Printer {
  // Needs at least two words, because args[1] labels the failures.
  Args args;
  std::string path;  // scripted for GET
  std::string line;  // printed before the body, "" for none
  // True where the hub answers with an array of plain strings instead of an object.
  bool names = false;
};

// A new command that prints an answer's JSON needs a row here to be covered. The user ID
// auth0|test-user is percent-encoded in the paths (%7C) but appears raw in the line printed for
// tenants.
std::vector<Printer> printers() {
  return {
      {{"list", "accounts"}, "/api/users/auth0%7Ctest-user/accounts", ""},
      {{"list", "allaccounts"}, "/api/accounts/", ""},
      {{"list", "containers", "d-1"}, "/api/devices/d-1/containers", "Containers defined for device: d-1\n"},
      {{"list", "devices"}, "/api/devices", ""},
      {{"list", "groups"}, "/api/groups", ""},
      {{"list", "images", "repo"}, "/api/registries/repositories/images", "", true},
      {{"list", "repositories"}, "/api/registries/repositories", "", true},
      {{"list", "tenants"},
       "/api/users/auth0%7Ctest-user/tenants",
       "Showing available tenants for account: test-account for user: auth0|test-user\n"},
      {{"list", "users"}, "/api/users/tenant", ""},
      {{"show", "device", "d-1"}, "/api/devices/d-1", ""},
      {{"show", "group", "-i", "g-1"}, "/api/groups/g-1", ""},
      {{"show", "imageconfig", "repo", "abc"}, "/api/registries/repositories/images/config", ""},
      {{"show", "manifest", "repo:v1"}, "/api/registries/repositories/images/manifest", ""},
      {{"show", "signup", "someone"}, "/api/users/someone/signup", ""},
      {{"show", "twin", "d-1"}, "/api/devices/d-1/twin/state", ""},
      {{"show", "user"}, "/api/users/auth0%7Ctest-user/detail", ""},
  };
}

// Each command runs three times, with no flag and with both spellings of json, and all three runs
// must give the same bytes.
TEST_F(OutputTest, EveryCommandPrintsTheReindentedAnswerWithoutAChoiceOrWithJson) {
  // Tokens kept as written: escapes, number spellings, empty containers.
  const std::string object = R"({"items":[{"id":"x\u00e9","n":1.50E2,"a":[]}],"e":{}} )";
  const std::string names = R"(["hello", "world"])";
  for (const auto& p : printers()) {
    const std::string body = p.names ? names : object;
    hub.On("GET", p.path, Reply{200, body});
    // The expectation is built with hub::Reindent itself, so this test ties the commands to that
    // function and does not check its layout.
    const std::string expected = p.line + hub::Reindent(body).value() + "\n";
    for (const auto& extra : std::vector<Args>{{}, {"-o", "json"}, {"--output=json"}}) {
      Args args = p.args;
      args.insert(args.end(), extra.begin(), extra.end());
      const RunResult r = Run(args);
      EXPECT_EQ(r.status, 0) << args[1] << r.err;
      EXPECT_EQ(r.out, expected) << args[1];
      // The command's own line belongs to stdout, so nothing may show up on stderr.
      EXPECT_EQ(r.err, "") << args[1];
    }
  }
}

// Goes through the shapes an answer can have: records under a key, a bare array, an error object,
// an array of strings and a single object.
TEST_F(OutputTest, TablesFollowTheCommandsOwnLines) {
  hub.On("GET", "/api/devices", Reply{200, kDevicePage});
  EXPECT_EQ(Run({"list", "devices", "-o", "table"}).out, kDeviceTable);

  hub.On("GET", "/api/devices/d-1/containers", Reply{200, R"([{"name":"web","image_ref":"web:1"}])"});
  EXPECT_EQ(Run({"list", "containers", "d-1", "-o", "table"}).out,
            "Containers defined for device: d-1\nNAME   IMAGE_REF\nweb    web:1\n");

  // Another status: the server-error line, then the error body's own record.
  hub.On("GET", "/api/users/tenant", Reply{500, R"({"error":"boom"})"});
  EXPECT_EQ(Run({"list", "users", "-o", "table"}).out, std::string(kServerError) + "ERROR\nboom\n");

  // Plain strings have no keys to take headers from, so they are listed under NAME.
  hub.On("GET", "/api/registries/repositories", Reply{200, R"(["hello","world"])"});
  EXPECT_EQ(Run({"list", "repositories", "-o", "table"}).out, "NAME\nhello\nworld\n");

  hub.On("GET", "/api/devices/d-1", Reply{200, R"({"DeviceUUID":"d-1","DeviceName":"pump-1","cpu":"esp32"})"});
  EXPECT_EQ(Run({"show", "device", "d-1", "-o", "wide"}).out,
            "NAME     ID    SERIAL   CPU     TARGET\npump-1   d-1   <none>   esp32   <none>\n");
}

TEST_F(OutputTest, BodiesThatAreNotJsonFailAsBefore) {
  const HeaderList text = {{"Content-Type", "text/plain"}};
  hub.On("GET", "/api/devices", Reply{200, "No devices found", text});
  hub.On("GET", "/api/devices/d-1", Reply{200, "oops", text});
  for (const auto& args : std::vector<Args>{{"list", "devices"}, {"show", "device", "d-1"}}) {
    // The output without a format is the reference, so the loop checks that a format changes
    // nothing when there are no records to read.
    const std::string before = Run(args).out;
    for (const char* format : {"table", "name", "jsonl"}) {
      Args formatted = args;
      formatted.insert(formatted.end(), {"-o", format});
      EXPECT_EQ(Run(formatted).out, before) << args[1] << " " << format;
    }
  }
  // Pins one literal text, since the comparisons above would also hold if both outputs were wrong
  // in the same way.
  EXPECT_EQ(Run({"list", "devices", "-o", "name"}).out, "No devices found\n");
}

TEST_F(OutputTest, NamesAreEscapedOnATerminalAndRawInAPipe) {
  hub.On("GET", "/api/devices", Reply{200, R"([{"DeviceUUID":"d-1\u001b[2J","DeviceName":"a\u009bb"}])"});
  // The doubled backslash expects the visible text \x1b, while the pipe case below expects the ESC
  // byte itself.
  EXPECT_EQ(RunWith({"list", "devices", "-o", "name"}, {}, true).out, "d-1\\x1b[2J\n");
  EXPECT_EQ(RunWith({"list", "devices", "-o", "name"}, {}).out, "d-1\x1b[2J\n");
  // U+009B is expected as \x9b, its code point, and not as its two UTF-8 bytes.
  EXPECT_EQ(RunWith({"list", "devices", "-o", "custom-columns=N:.DeviceName"}, {}, true).out, "N\na\\x9bb\n");
  EXPECT_EQ(RunWith({"list", "devices", "--jq", ".[0].DeviceName"}, {}, true).out, "a\\x9bb\n");
}

TEST_F(OutputTest, JsonLinesReadBackAsTheRecords) {
  hub.On("GET", "/api/devices", Reply{200, kDevicePage});
  const RunResult r = Run({"list", "devices", "-o", "jsonl"});
  // Parsed values are compared, so key order and spacing within a line do not matter.
  const auto records = nlohmann::json::parse(kDevicePage)["devices"];
  const auto lines = Lines(r.out);
  // Must stop the test on a mismatch, because the loop indexes records by line number.
  ASSERT_EQ(lines.size(), records.size()) << r.out;
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(nlohmann::json::parse(lines[i]), records[i]) << lines[i];
}

TEST_F(OutputTest, CustomColumnsShowMissingPathsAsNone) {
  hub.On("GET", "/api/groups", Reply{200, R"({"groups":[{"id":"g-1","properties":{"site":"north"}},{"id":"g-2"}]})"});
  EXPECT_EQ(Run({"list", "groups", "-o", "custom-columns=GROUP:.id,SITE:.properties.site,NOPE:.x[0]"}).out,
            "GROUP   SITE     NOPE\n"
            "g-1     north    <none>\n"
            "g-2     <none>   <none>\n");
}

TEST_F(OutputTest, JqFiltersTheAnswer) {
  hub.On("GET", "/api/devices", Reply{200, kDevicePage});
  // String results are printed without JSON quotes, one to a line.
  EXPECT_EQ(Run({"list", "devices", "--jq", ".devices[].DeviceName"}).out, "pump-1\npump-22\n");
  // The filter runs first and the format is applied to its results: select keeps only the nrf52
  // device, and name then prints its ID.
  EXPECT_EQ(Run({"list", "devices", "--jq", ".devices[] | select(.cpu == \"nrf52\")", "-o", "name"}).out, "d-22\n");

  // A runtime error is the command's failure line, after the results before it.
  RunOptions strict = Options({"list", "devices", "--jq", ".total, .total.x"});
  strict.env.emplace_back("KESU_STRICT_EXIT", "1");
  const RunResult failed = RunKesu(strict);
  EXPECT_EQ(failed.out, "2\nCannot index number with string \"x\"\n");
  EXPECT_EQ(failed.status, 1);
  // Without KESU_STRICT_EXIT the same kind of failure leaves the exit status at 0.
  EXPECT_EQ(Run({"list", "devices", "--jq", ".total.x"}).status, 0);
}

// These refusals exit with 1 even without KESU_STRICT_EXIT, unlike a jq error that arises while
// filtering.
TEST_F(OutputTest, RefusalsComeBeforeAnyRequest) {
  struct Case {
    Args args;
    EnvList env;
    // Only a prefix is compared, so the remainder of a message may change as long as it stays on
    // one line.
    std::string startsWith;
  };
  // Ends in a newline, so the two cases that use it check the whole message.
  const std::string formats = ": use one of json, table, wide, name, jsonl, custom-columns=HEADER:PATH,...\n";
  const std::vector<Case> cases = {
      {{"list", "devices", "--jq", ".devices["}, {}, "invalid --jq expression: syntax error, unexpected"},
      {{"show", "group", "-i", "g", "--jq", "nosuch"}, {}, "invalid --jq expression: nosuch/0 is not defined"},
      {{"list", "devices", "-o", "xml"}, {}, "unknown output format \"xml\"" + formats},
      {{"list", "devices"}, {{"KESU_OUTPUT", "xml"}}, "unknown output format \"xml\" in KESU_OUTPUT" + formats},
      {{"list", "devices", "-o", "table", "--jq", "."}, {}, "--jq cannot be used with -o table: use json, name"},
      {{"list", "devices", "-o", "custom-columns=A"}, {}, "invalid custom-columns format \"custom-columns=A\""},
  };
  for (const auto& c : cases) {
    const RunResult r = RunWith(c.args, c.env);
    EXPECT_EQ(r.status, 1) << c.startsWith;
    EXPECT_TRUE(r.out.starts_with(c.startsWith)) << r.out;
    EXPECT_EQ(Lines(r.out).size(), 1u) << r.out;
  }
  // Looked at once after all cases, as a request sent by any one of them would still be recorded.
  EXPECT_TRUE(hub.Requests().empty());
}

// The order is -o, then KESU_OUTPUT, then the key. The key stays set to name during the runs that
// follow, so the table and json results show that it was overridden.
TEST_F(OutputTest, TheUsersDefaultComesFromTheVariableThenTheKey) {
  hub.On("GET", "/api/devices", Reply{200, kDevicePage});
  WriteOutputKey("name");
  EXPECT_EQ(RunWith({"list", "devices"}, {}).out, "d-1\nd-22\n");
  EXPECT_EQ(RunWith({"list", "devices"}, {{"KESU_OUTPUT", "table"}}).out, kDeviceTable);
  EXPECT_EQ(RunWith({"list", "devices", "-o", "json"}, {{"KESU_OUTPUT", "table"}}).out,
            hub::Reindent(kDevicePage).value() + "\n");
  // A default table gives way to --jq; an unknown key is refused.
  EXPECT_EQ(RunWith({"list", "devices", "--jq", ".total"}, {{"KESU_OUTPUT", "wide"}}).out, "2\n");
  WriteOutputKey("tabel");
  const RunResult refused = RunWith({"list", "devices"}, {});
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(refused.out.starts_with("unknown output format \"tabel\" in the configuration key output: use one of"))
      << refused.out;
}

// Expects each format on a line of its own, indented by two spaces, with an example command
// further down indented by eight.
TEST_F(OutputTest, HelpTopicShowsEachFormatWithAnExample) {
  const RunResult topic = Run({"help", "output"});
  EXPECT_EQ(topic.status, 0);
  const auto lines = Lines(topic.out);
  for (std::string name : {"json", "table", "wide", "name", "jsonl", "custom-columns=HEADER:PATH,...", "--jq EXPR"}) {
    auto at = std::find(lines.begin(), lines.end(), "  " + name);
    ASSERT_NE(at, lines.end()) << name;
    // The example: the first command line after the format's own.
    auto example =
        std::find_if(at, lines.end(), [](const std::string& line) { return line.starts_with("        kesu "); });
    ASSERT_NE(example, lines.end()) << name;
    // Cutting at the H turns custom-columns=HEADER:PATH,... into custom-columns=. The other format
    // names have no capital H, so find returns npos and substr keeps them whole. This check also
    // catches a format without an example, where the search above would have run on to the next
    // one's.
    const std::string flag = name.starts_with("--") ? "--jq " : "-o " + name.substr(0, name.find('H'));
    EXPECT_NE(example->find(flag), std::string::npos) << *example;
  }
  // size() counts bytes, so a character outside ASCII uses up more than one of the 79.
  for (const auto& line : lines) EXPECT_LE(line.size(), 79u) << line;
  EXPECT_EQ(Run({"__complete", "help", "ou"}).out, "output\tthe output formats of the list and show commands\n:4\n");
}

TEST_F(OutputTest, TabCompletesTheFormats) {
  EXPECT_EQ(Run({"__complete", "list", "devices", "-o", ""}).out,
            "json\ntable\nwide\nname\njsonl\ncustom-columns=\n:4\n");
  // With custom-columns= as the only candidate the closing line is :6, while the lists with
  // several candidates end in :4.
  EXPECT_EQ(Run({"__complete", "show", "twin", "--output", "c"}).out, "custom-columns=\n:6\n");
  EXPECT_EQ(Run({"__complete", "list", "groups", "-o", "j"}).out, "json\njsonl\n:4\n");
}

}  // namespace
}  // namespace kesu::test
