// Registry queries (`list repositories`, `list images`, `show manifest`,
// `show imageconfig`) and `add aot`.
#include <gtest/gtest.h>

#include <chrono>

#include "hub/reindent.hpp"
#include "support/hub_headers.hpp"
#include "support/hub_test.hpp"

namespace kesu::test {
namespace {

// Runs the command-line program against a test hub and compares the printed text, the exit status
// and the requests the hub recorded. A test puts a canned reply in place with hub.On, starts the
// program through Run or RunKesu, then reads hub.Requests(). The program takes the server address
// and login from the stored profile, so a change to the profile member counts only after
// WriteProfile() and before the next run. Requests add up over the runs of one test, so table
// tests read the latest one or check the total.
constexpr const char* kServerError = "Server Error Encountered. Please contact Kesu support.\n";
// The manifest usage names the program kesu-cli, while the help texts checked further down say
// kesu. The text is compared exactly, so the two spellings cannot be merged here alone.
constexpr const char* kManifestUsage = "Usage: kesu-cli show manifest [IMAGE_NAME[:TAG]] [SHA256]\n";
constexpr const char* kBadReference = "Invalid image name format. Expected IMAGE_NAME[:TAG]\n";

// The JSON reader's error text for a body that is not JSON.
std::string readerError(const std::string& body) { return hub::Reindent(body).error(); }

// Adds nothing of its own: profile, hub, Run and Options come from HubTest. The separate name
// gives these tests their own suite.
class RegistryTest : public HubTest {};

TEST_F(RegistryTest, EveryCommandNeedsALogin) {
  // An expiry of 1 makes the stored login count as run out. The commands below have the arguments
  // they need, so the refusal comes from the login check and not from argument checks.
  profile.accessTokenExpiry = 1;
  WriteProfile();
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"list", "repositories"},
                                             {"list", "images", "repo"},
                                             {"show", "manifest", "a:b"},
                                             {"show", "imageconfig", "a", "b"},
                                             {"add", "aot", "a:b", "-c", "c", "-t", "t", "-a", "a"}}) {
    RunResult r = Run(args);
    EXPECT_EQ(r.out, "login required\n") << args[1];
    EXPECT_EQ(r.status, 1) << args[1];
  }
  // The check has to come before any traffic: a refused command must not have reached the hub.
  EXPECT_TRUE(hub.Requests().empty());
}

// A hub that takes the request and never answers: the listing gives up after
// KESU_STALL_SECONDS and reports it as any other request without an answer.
TEST_F(RegistryTest, StalledHubEndsTheListing) {
  // The three times are ordered on purpose: the program gives up after 1 second, the run is cut
  // off after 20, and the hub would answer after 30. If the stall limit were ignored, the cut-off
  // would come first and timedOut would be true.
  hub.On("GET", "/api/registries/repositories", Reply{200, "[]", {}, std::chrono::seconds(30)});
  RunOptions options = Options({"list", "repositories"});
  options.env.emplace_back("KESU_STALL_SECONDS", "1");
  options.timeout = std::chrono::seconds(20);
  RunResult r = RunKesu(options);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0);
  // Only the first line is compared here; ListingWithoutAnAnswer pins the whole output. With empty
  // output, at(0) throws and fails the test instead of reading past the end.
  EXPECT_EQ(Lines(r.out).at(0), "Error calling api endpoint");
  // One request means the listing does not try again after the stall.
  EXPECT_EQ(hub.Requests().size(), 1u);
}

// Both listings: a list of names is printed re-indented; another status adds
// the server-error line first; a body that is not a list of names prints the
// command's own line instead.
TEST_F(RegistryTest, Listings) {
  // One hub answer and what both listings print for it. The two texts differ only where the body
  // is not a list of names, as each command then has its own line.
  struct Case {
    int status;
    std::string body;
    std::string repositoriesOut;
    std::string imagesOut;
  };
  // The zeta and alpha row shows that the hub's order is kept, not sorted. The row with [1, 2] is
  // valid JSON and a list, but its elements are not strings, so it counts as no list of names.
  const Case cases[] = {
      {200, "[]", "[]\n", "[]\n"},
      {200, R"(["zeta","alpha"])", "[\n    \"zeta\",\n    \"alpha\"\n]\n", "[\n    \"zeta\",\n    \"alpha\"\n]\n"},
      {500, R"(["a"])", std::string(kServerError) + "[\n    \"a\"\n]\n",
       std::string(kServerError) + "[\n    \"a\"\n]\n"},
      {200, R"({"names":["a"]})", "Error tenant does not exist\n", "Error repository does not exist\n"},
      {200, "[1, 2]", "Error tenant does not exist\n", "Error repository does not exist\n"},
      {404, "not found", std::string(kServerError) + "Error tenant does not exist\n",
       std::string(kServerError) + "Error repository does not exist\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // The same two paths get a new reply in each round, so the test relies on the latest
    // registration being the one served.
    hub.On("GET", "/api/registries/repositories", Reply{c.status, c.body});
    hub.On("GET", "/api/registries/repositories/images", Reply{c.status, c.body});
    // The surplus word is accepted by both listings and must leave no trace in the request, which
    // the targets checked after the loop confirm.
    RunResult repositories = Run({"list", "repositories", "ignored"});
    EXPECT_EQ(repositories.out, c.repositoriesOut);
    EXPECT_EQ(repositories.status, 0);
    RunResult images = Run({"list", "images", "my repo", "ignored"});
    EXPECT_EQ(images.out, c.imagesOut);
    EXPECT_EQ(images.status, 0);
  }
  auto requests = hub.Requests();
  // Each case makes two requests, so six cases give twelve, in the order repositories, images. The
  // assertion stops the test here if any is missing, which keeps the indexes 0 and 1 below valid.
  ASSERT_EQ(requests.size(), 2 * std::size(cases));
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/api/registries/repositories");
  EXPECT_EQ(HubHeadersOf(requests[0]), kHubHeaderSet);
  // The space in "my repo" is sent as a plus sign, the form used for query components.
  EXPECT_EQ(requests[1].target, "/api/registries/repositories/images?repository=my+repo");
  EXPECT_EQ(HubHeadersOf(requests[1]), kHubHeaderSet);
}

TEST_F(RegistryTest, ListImagesNeedsARepository) {
  RunResult r = Run({"list", "images"});
  EXPECT_EQ(r.out, "Repository name required\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(hub.Requests().empty());
}

TEST_F(RegistryTest, ListingWithoutAnAnswer) {
  // A loopback port where no hub is expected to listen, so the connection fails without leaving
  // the machine.
  profile.serverUrl = "https://127.0.0.1:1";
  WriteProfile();
  RunResult r = Run({"list", "repositories"});
  // Three lines come from one failure: the missing answer is reported, then handled as a bad
  // status, then as a body that holds no list of names. The exit status is still 0.
  EXPECT_EQ(r.out, std::string("Error calling api endpoint\n") + kServerError + "Error tenant does not exist\n");
  EXPECT_EQ(r.status, 0);
}

TEST_F(RegistryTest, ShowManifestArguments) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
    int status;
  };
  // One or two arguments are accepted, so none and three give the usage. A reference without a
  // colon is refused even when a SHA follows it.
  const Case cases[] = {
      {{"show", "manifest"}, kManifestUsage, 1},
      {{"show", "manifest", "a:b", "sha", "extra"}, kManifestUsage, 1},
      {{"show", "manifest", "myimage"}, kBadReference, 1},
      {{"show", "manifest", "myimage", "sha256:abc"}, kBadReference, 1},
  };
  for (const auto& c : cases) {
    RunResult r = Run(c.args);
    // The argument counts 2, 5, 3 and 4 differ from row to row, so the number alone tells which
    // case failed.
    EXPECT_EQ(r.out, c.out) << c.args.size();
    EXPECT_EQ(r.status, c.status);
  }
  EXPECT_TRUE(hub.Requests().empty());
}

// The query: the tag form with one argument, the sha form with two (the tag
// is then not sent); values are escaped as query components.
TEST_F(RegistryTest, ShowManifestQuery) {
  // Here args holds only what follows "show manifest"; the loop puts those two words in front.
  struct Case {
    std::vector<std::string> args;
    const char* query;
  };
  // "myimage:" has an empty tag, which is still sent as "tag=". In "my image:v1&x=y" the part
  // after the colon is the tag, and its "&" and "=" become %26 and %3D; unescaped they would start
  // a second parameter named x.
  const Case cases[] = {
      {{"myimage:v1"}, "repository=myimage&tag=v1"},
      {{"myimage:"}, "repository=myimage&tag="},
      {{"myimage:v1", "sha256:0a1b"}, "repository=myimage&sha=sha256%3A0a1b"},
      {{"my image:v1&x=y"}, "repository=my+image&tag=v1%26x%3Dy"},
  };
  hub.On("GET", "/api/registries/repositories/images/manifest", Reply{200, "{}"});
  for (const auto& c : cases) {
    std::vector<std::string> args = {"show", "manifest"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = Run(args);
    EXPECT_EQ(r.out, "{}\n");
    EXPECT_EQ(r.status, 0);
    // The last entry belongs to the run just made. It is held by value, so it does not depend on
    // how long the list from Requests() lives.
    const RecordedRequest request = hub.Requests().back();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, std::string("/api/registries/repositories/images/manifest?") + c.query);
    EXPECT_EQ(HubHeadersOf(request), kHubHeaderSet);
  }
}

TEST_F(RegistryTest, ShowManifestAnswers) {
  const std::string manifest = R"({"schemaVersion":2,"mediaType":"application/vnd.oci.image.manifest.v1+json",)"
                               R"("config":{"size":7,"digest":"sha256:00"},"layers":[]})";
  struct Case {
    int status;
    std::string body;
    std::string out;
    int exit;
  };
  // Re-indenting keeps the key order and leaves the empty layers list as [] on one line. A 200
  // answer that is not JSON prints the reader's error and still exits 0. Of these answers only 401
  // exits 1; the 404 and 500 rows share one message and their bodies are not shown.
  const Case cases[] = {
      {200, manifest,
       "{\n    \"schemaVersion\": 2,\n    \"mediaType\": \"application/vnd.oci.image.manifest.v1+json\",\n"
       "    \"config\": {\n        \"size\": 7,\n        \"digest\": \"sha256:00\"\n    },\n    \"layers\": []\n}\n",
       0},
      {200, "not json", readerError("not json") + "\n", 0},
      {401, R"({"error":"expired"})", "Unauthorized.\n", 1},
      {404, R"({"error":"missing"})", "Manifest not found\n", 0},
      {500, "", "Manifest not found\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    hub.On("GET", "/api/registries/repositories/images/manifest", Reply{c.status, c.body});
    RunResult r = Run({"show", "manifest", "myimage:v1"});
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, c.exit);
  }
}

TEST_F(RegistryTest, ShowImageConfigNeedsTwoArguments) {
  // Exactly two arguments are right, so none, one and three are tried.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"show", "imageconfig"}, {"show", "imageconfig", "repo"}, {"show", "imageconfig", "a", "b", "c"}}) {
    RunResult r = Run(args);
    std::vector<std::string> lines = Lines(r.out);
    // Guards the two indexed reads below, which would be out of range on shorter output.
    ASSERT_GE(lines.size(), 3u) << r.out;
    EXPECT_EQ(lines[0], "Error: You must provide a repository and an image SHA256.");
    EXPECT_EQ(lines[1], "Returns the image configuration for a given repository and image SHA256");
    EXPECT_NE(r.out.find("Usage:\n  kesu show imageconfig [repository] [image_sha256]"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 1);
  }
  EXPECT_TRUE(hub.Requests().empty());
}

TEST_F(RegistryTest, ShowImageConfigAnswers) {
  struct Case {
    int status;
    std::string body;
    std::string out;
  };
  // Unlike show manifest, a 500 answer is handled like a 200 one: its body is re-indented, or the
  // reader's error is printed if it is not JSON. Only the 404 row replaces the body with a fixed
  // line.
  const Case cases[] = {
      {200, R"({"architecture":"wasm","config":{}})", "{\n    \"architecture\": \"wasm\",\n    \"config\": {}\n}\n"},
      {500, R"({"error":"db down"})", "{\n    \"error\": \"db down\"\n}\n"},
      {500, "db down", readerError("db down") + "\n"},
      {404, R"({"error":"no such image"})", "Device not found\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    hub.On("GET", "/api/registries/repositories/images/config", Reply{c.status, c.body});
    RunResult r = Run({"show", "imageconfig", "my repo", "sha256:0a1b"});
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, 0);
    const RecordedRequest request = hub.Requests().back();
    // Both arguments are escaped: the space turns into a plus sign and the colon of the digest
    // into %3A.
    EXPECT_EQ(request.target, "/api/registries/repositories/images/config?repository=my+repo&sha=sha256%3A0a1b");
    EXPECT_EQ(HubHeadersOf(request), kHubHeaderSet);
  }
}

TEST_F(RegistryTest, ShowCommandsWithoutAnAnswer) {
  profile.serverUrl = "https://127.0.0.1:1";
  WriteProfile();
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"show", "manifest", "a:b"},
                                             {"show", "imageconfig", "a", "b"},
                                             {"add", "aot", "a:b", "-c", "c", "-t", "t", "-a", "a"}}) {
    RunResult r = Run(args);
    // A failed connection gives a single line here, without the further lines that the listings
    // add.
    EXPECT_EQ(Lines(r.out).size(), 1u) << r.out;
    // Leaving out the first letter lets the match accept both "connect" and "Connect".
    EXPECT_NE(r.out.find("onnect"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 0);
  }

  // This address fails one step earlier, when the request is built, so the message is a different
  // one and is the same for the three commands.
  profile.serverUrl = "not a url";
  WriteProfile();
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"show", "manifest", "a:b"},
                                             {"show", "imageconfig", "a", "b"},
                                             {"add", "aot", "a:b", "-c", "c", "-t", "t", "-a", "a"}}) {
    RunResult r = Run(args);
    EXPECT_EQ(r.out, "failed to create API request\n") << args[1];
    EXPECT_EQ(r.status, 0);
  }
}

TEST_F(RegistryTest, AddAotRefusals) {
  // The refusal is matched against the last line, because help text may come before it; help says
  // whether it does. Without help the refusal must be the only line.
  struct Case {
    std::vector<std::string> args;
    std::string lastLine;
    int status;
    bool help;
  };
  // The flag rows give one and then two of the three required values. A reference without a tag is
  // the one refusal here that exits 0.
  const Case cases[] = {
      {{"add", "aot", "-c", "c", "-t", "t", "-a", "a"},
       "Invalid number of arguments. Expected IMAGE_NAME[:TAG]",
       1,
       true},
      {{"add", "aot", "a:b", "c:d", "-c", "c", "-t", "t", "-a", "a"},
       "Invalid number of arguments. Expected IMAGE_NAME[:TAG]",
       1,
       true},
      {{"add", "aot", "myimage:v1", "--cpu", "cortex-m4"},
       "--cpuVariant, --architectureType, and --targetAbi must be specified",
       1,
       false},
      {{"add", "aot", "myimage:v1", "-c", "c", "-t", "t"},
       "--cpuVariant, --architectureType, and --targetAbi must be specified",
       1,
       false},
      {{"add", "aot", "myimage", "-c", "c", "-t", "t", "-a", "a"},
       "Invalid image name format. Expected IMAGE_NAME[:TAG]",
       0,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lastLine);
    RunResult r = Run(c.args);
    std::vector<std::string> lines = Lines(r.out);
    // front() and back() on an empty list would be undefined, so the test stops here if nothing
    // was printed.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.lastLine);
    if (c.help) {
      EXPECT_EQ(lines.front(), "Add an AOT (Ahead of Time) compilation to a repository image");
      EXPECT_NE(r.out.find("Usage:\n  kesu add aot [IMAGE_NAME[:TAG]] [flags]"), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(lines.size(), 1u) << r.out;
    }
    EXPECT_EQ(r.status, c.status);
  }
  EXPECT_TRUE(hub.Requests().empty());
}

TEST_F(RegistryTest, AddAotSendsOneRequest) {
  // The flags are added after "add aot myimage:v1"; body is the exact JSON the hub must receive,
  // out the line shown to the user.
  struct Case {
    std::vector<std::string> flags;
    Reply reply;
    std::string body;
    std::string out;
  };
  // The body is compared as text, so key order matters. Optional sizes are sent only when given:
  // "-s 4096" adds stackSize at the end, while "-p 0" adds no key. The rows mix long and short
  // flags for the same values. A 200 answer counts as success even with an empty body; the 400
  // answer is quoted as received and the exit status stays 0.
  const Case cases[] = {
      {{"--cpu", "cortex-m4", "--target", "thumbv7em", "--targetAbi", "eabi"},
       Reply{200, "{}"},
       R"({"image":"myimage","tag":"v1","target":"thumbv7em","cpu":"cortex-m4","targetAbi":"eabi","xip":false})",
       "AOT configuration: Architecture: thumbv7em, CPUVariant: cortex-m4 TargetAbi: eabi Xip: false successfully "
       "created and pushed to the container registry\n"},
      {{"-c", "esp32s3", "-t", "xtensa", "-a", "gnu", "-x", "-s", "4096", "-p", "0"},
       Reply{400, R"({"error":"unknown target"})"},
       R"({"image":"myimage","tag":"v1","target":"xtensa","cpu":"esp32s3","targetAbi":"gnu","xip":true,"stackSize":4096})",
       "AOT configuration: Target: xtensa, CPU: esp32s3 TargetAbi: gnu Xip: true failed with error: "
       "{\"error\":\"unknown target\"}\n"},
      {{"-c", "m33", "-t", "thumbv8m", "-a", "eabihf", "--heapSize", "65536"},
       Reply{200, ""},
       R"({"image":"myimage","tag":"v1","target":"thumbv8m","cpu":"m33","targetAbi":"eabihf","xip":false,"heapSize":65536})",
       "AOT configuration: Architecture: thumbv8m, CPUVariant: m33 TargetAbi: eabihf Xip: false successfully created "
       "and pushed to the container registry\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    hub.On("POST", "/api/registries/repositories/images/aot", c.reply);
    std::vector<std::string> args = {"add", "aot", "myimage:v1"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    RunResult r = Run(args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, 0);
    const RecordedRequest request = hub.Requests().back();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/api/registries/repositories/images/aot");
    EXPECT_EQ(HubHeadersOf(request), kHubHeaderSet);
    EXPECT_EQ(request.body, c.body);
  }
}

}  // namespace
}  // namespace kesu::test
