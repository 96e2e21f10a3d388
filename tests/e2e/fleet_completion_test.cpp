// Completion of values: what `kesu __complete` answers for devices, groups,
// repositories and tags from the fake hub and from the fleet cache, for the
// offline values (environments, built images, definition files), and how the
// commands that change or list a set keep the cache right. The shells' side
// of the exchange is in completion_test.cpp.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/hub_test.hpp"

namespace kesu::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using Args = std::vector<std::string>;

// The first and third devices spell the keys DeviceUUID and DeviceName, the second deviceUUID and
// deviceName, so a test that expects all three also checks that both spellings are read. Two
// identifiers start with "1f" and two names with "pump", which gives the prefix cases something to
// leave out.
constexpr const char* kDevicePage =
    R"({"totalCount":3,"pageIndex":1,"devices":[)"
    R"({"DeviceUUID":"1f0c8a52-0000-4000-8000-000000000001","DeviceName":"pump-1","cpu":"cortex-m4"},)"
    R"({"deviceUUID":"1f0c8a52-0000-4000-8000-000000000002","deviceName":"valve"},)"
    R"({"DeviceUUID":"2a2a2a2a-0000-4000-8000-000000000003","DeviceName":"pump-2"}]})";
constexpr const char* kD1 = "1f0c8a52-0000-4000-8000-000000000001";
constexpr const char* kD2 = "1f0c8a52-0000-4000-8000-000000000002";
constexpr const char* kD3 = "2a2a2a2a-0000-4000-8000-000000000003";

// Ends each text with a newline, the last one too, because the directive line that closes an
// answer (":4") is itself newline-terminated.
std::string lines(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& text : texts) out += text + "\n";
  return out;
}

class FleetCompletionTest : public HubTest {
 protected:
  // Holds while XDG_CACHE_HOME does not point elsewhere. Logout is checked against this directory,
  // one level above the tenant's.
  fs::path EnvironmentCache() const { return home.Path() / ".cache" / "kesu" / "production"; }
  // Built from the profile at each call, so a test that changes profile.tenantId gets the new
  // tenant's directory from then on.
  fs::path TenantCache() const { return EnvironmentCache() / ("tenant-" + profile.tenantId); }

  // The last word is the one being completed, so callers pass "" when nothing has been typed yet.
  // `words` is taken by value, and the insertion leaves the caller's case intact for its failure
  // message.
  RunResult Complete(Args words) const {
    words.insert(words.begin(), "__complete");
    return Run(words);
  }

  // Answers the device listing, whatever its page, with kDevicePage.
  void ScriptDevices() { hub.On("GET", "/api/devices", Reply{200, kDevicePage}); }
  // Fills the device entry through one completion.
  void WarmDevices() {
    ScriptDevices();
    // A failed ASSERT here returns from this helper only; the calling test goes on. Callers that
    // depend on the entry check for the file or compare the answers themselves.
    ASSERT_EQ(Complete({"show", "device", ""}).status, 0);
  }
  // Replaces the entry with the given text as it stands, so a test can choose its age or damage
  // it. The directories come first because ofstream does not create them, and the temporary stream
  // is closed at the end of its statement, before any command reads the file.
  void WriteEntry(const std::string& file, const std::string& json) const {
    fs::create_directories(TenantCache());
    std::ofstream(TenantCache() / file) << json;
  }
};

TEST_F(FleetCompletionTest, DeviceIdsComeFromTheHubOnceThenFromTheCache) {
  ScriptDevices();
  RunResult first = Complete({"show", "device", ""});
  EXPECT_EQ(first.out,
            lines({std::string(kD1) + "\tpump-1", std::string(kD2) + "\tvalve", std::string(kD3) + "\tpump-2", ":4"}));
  EXPECT_EQ(first.err, "");
  // A copy taken now: the checks below look at the first completion's requests, while later counts
  // ask the hub again.
  const auto requests = hub.Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].target, "/api/devices?index=1&pageSize=1000");
  EXPECT_EQ(requests[0].Header("Authorization"), "Bearer test-access-token");
  // The hub answers every page alike: the second page brings nothing new and ends the listing.
  EXPECT_EQ(requests.size(), 2u);

  // "1f" keeps the first two devices and drops the third, whose identifier starts with "2a", so a
  // cached entry is still filtered by what was typed.
  RunResult cached = Complete({"show", "device", "1f"});
  EXPECT_EQ(cached.out, lines({std::string(kD1) + "\tpump-1", std::string(kD2) + "\tvalve", ":4"}));
  EXPECT_EQ(hub.Requests().size(), 2u) << "a fresh entry sends no request";

  struct stat info {};
  ASSERT_EQ(::stat((TenantCache() / "devices.json").c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions: the owner alone may read or
  // write the entry, and below, the owner alone may enter the cache directory.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((home.Path() / ".cache" / "kesu").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_THAT(home.ReadConfig(), Not(HasSubstr("cache")));
}

TEST_F(FleetCompletionTest, EveryPlaceThatTakesADeviceOffersTheFleet) {
  WarmDevices();
  // Counted after the warm-up, so the comparison at the end proves that no case went back to the
  // hub.
  const size_t sent = hub.Requests().size();
  const std::string ids =
      lines({std::string(kD1) + "\tpump-1", std::string(kD2) + "\tvalve", std::string(kD3) + "\tpump-2", ":4"});
  // The same pairs turned round: where a name is wanted the name is the value and the identifier
  // its description, still in the hub's order.
  const std::string names =
      lines({"pump-1\t" + std::string(kD1), "valve\t" + std::string(kD2), "pump-2\t" + std::string(kD3), ":4"});
  struct Case {
    Args words;
    std::string out;
  };
  // A flag and its value joined by "=" are one word to the shell, so the answer must repeat the
  // flag: "--name=v" gives "--name=valve". With the value as a word of its own, the bare name is
  // enough.
  const Case cases[] = {
      {{"show", "device", ""}, ids},
      {{"update", "device", ""}, ids},
      {{"remove", "device", ""}, ids},
      {{"show", "twin", ""}, ids},
      {{"show", "logs", ""}, ids},
      {{"list", "containers", ""}, ids},
      {{"run", "-d", ""}, ids},
      {{"clear", "--device", ""}, ids},
      {{"set", "device", "--id", ""}, ids},
      {{"run", "-n", ""}, names},
      {{"show", "device", "--name", ""}, names},
      {{"list", "containers", "-n", ""}, names},
      {{"set", "device", "-n", "pump"}, lines({"pump-1\t" + std::string(kD1), "pump-2\t" + std::string(kD3), ":4"})},
      {{"run", "--name=v"}, lines({"--name=valve\t" + std::string(kD2), ":4"})},
      {{"show", "device", kD1, ""}, ":4\n"},     // one device only
      {{"update", "device", "-n", ""}, ":4\n"},  // a new name is the user's own
      // --all, --group and a DEVICE_ID exclude each other.
      {{"show", "logs", "--all", ""}, ":4\n"},
      {{"show", "logs", "--group=g1", ""}, ":4\n"},
      {{"show", "logs", "--group", "g1", "--json", ""}, ":4\n"},
      {{"show", "logs", "--all=false", ""}, ids},
      {{"show", "logs", "--timestamps", ""}, ids},
  };
  for (const auto& c : cases) {
    RunResult r = Complete(c.words);
    EXPECT_EQ(r.out, c.out) << ::testing::PrintToString(c.words);
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(hub.Requests().size(), sent);
}

TEST_F(FleetCompletionTest, HubTextsCannotAddLinesToTheAnswer) {
  hub.On(
      "GET", "/api/devices",
      Reply{
          200,
          R"([{"DeviceUUID":"x\ny","DeviceName":"a"},{"DeviceUUID":"d5","DeviceName":"two\tlines\nhere"},)"
          R"({"DeviceUUID":"c\u009b1","DeviceName":"b"},{"DeviceUUID":"d6","DeviceName":"e\u001b]0;x\u0007\u009b2J"}])"});
  // Nor drive the terminal the shell shows it on: C1 controls go as C0 do.
  EXPECT_EQ(Complete({"show", "twin", ""}).out, "d5\ttwo lines here\nd6\te ]0;x  2J\n:4\n");
  // The roles swap here: the broken identifiers are now descriptions, so their controls become
  // blanks ("x y", "c 1"), while the names of d5 and d6 are values with controls and are left out.
  EXPECT_EQ(Complete({"run", "-n", ""}).out, "a\tx y\nb\tc 1\n:4\n");
}

// An entry as the cache writes it, read back whole however long (the answer
// goes out in several pieces): names described by identifiers are offered
// once each, texts with escapes decoded, a value with a control left out,
// and a damaged entry offers nothing of its own, not even the items before
// the damage.
TEST_F(FleetCompletionTest, AFreshEntryIsOfferedWholeAndADamagedOneNotAtAll) {
  std::string items, ids, names, namesTyped;
  // 3000 identifiers share 1000 names, so each name occurs three times: pump-0 belongs to items 0,
  // 1000 and 2000.
  for (int i = 0; i < 3000; ++i) {
    char id[40];
    // The prefix has 24 characters and the padded number 12, so 36 and the terminating NUL fit in
    // the 40 bytes.
    std::snprintf(id, sizeof id, "1f0c8a52-0000-4000-8000-%012d", i);
    const std::string name = "pump-" + std::to_string(i % 1000);
    items += std::string(i ? "," : "") + "[\"" + id + "\",\"" + name + "\"]";
    ids += std::string(id) + "\t" + name + "\n";
    // The first item with a name describes it: pump-0 is offered once, with the identifier ending
    // in 0000 and not those of items 1000 or 2000.
    if (i < 1000) names += name + "\t" + id + "\n";
    // "pump-99" matches itself and pump-990 to pump-999, eleven names in all.
    if (i < 1000 && name.starts_with("pump-99")) namesTyped += name + "\t" + id + "\n";
  }
  items += R"(,["","no value"],["d-)" + std::string("\x7f") + R"(","a control"],["d-\u0041","tank \u00e9 \"2\""])";
  ids += "d-A\ttank é \"2\"\n";
  names += "a control\td- \ntank é \"2\"\td-A\n";  // a control in a description is a blank
  // Seconds since the epoch, taken now so that the entry counts as fresh and the hub is left
  // alone.
  const std::string now = std::to_string(std::time(nullptr));
  WriteEntry("devices.json", R"({"fetched":)" + now + R"(,"items":[)" + items + "]}");
  struct Case {
    Args words;
    std::string out;
  };
  // These cases carry the command word themselves and go through Run, because __completeNoDesc,
  // which prints values without the tab and description, is among them. Its prefix lacks only the
  // last digit and so matches items 2990 to 2999.
  const Case cases[] = {
      {{"__complete", "show", "device", ""}, ids + ":4\n"},
      {{"__complete", "show", "device", "--name", ""}, names + ":4\n"},
      {{"__complete", "show", "device", "--name", "pump-99"}, namesTyped + ":4\n"},
      {{"__complete", "show", "device", "d-"}, "d-A\ttank é \"2\"\n:4\n"},
      {{"__completeNoDesc", "show", "device", "1f0c8a52-0000-4000-8000-00000000299"},
       lines({"1f0c8a52-0000-4000-8000-000000002990", "1f0c8a52-0000-4000-8000-000000002991",
              "1f0c8a52-0000-4000-8000-000000002992", "1f0c8a52-0000-4000-8000-000000002993",
              "1f0c8a52-0000-4000-8000-000000002994", "1f0c8a52-0000-4000-8000-000000002995",
              "1f0c8a52-0000-4000-8000-000000002996", "1f0c8a52-0000-4000-8000-000000002997",
              "1f0c8a52-0000-4000-8000-000000002998", "1f0c8a52-0000-4000-8000-000000002999", ":4"})},
  };
  for (const auto& c : cases) {
    RunResult r = Run(c.words);
    EXPECT_EQ(r.out, c.out) << ::testing::PrintToString(c.words);
    EXPECT_EQ(r.err, "");
  }
  EXPECT_TRUE(hub.Requests().empty());

  // Cut short at its end: the hub is asked instead.
  ScriptDevices();
  // Only the closing brace is missing: all items are intact and the time is fresh, yet none of
  // them may appear in the answer.
  WriteEntry("devices.json", R"({"fetched":)" + now + R"(,"items":[)" + items + "]");
  EXPECT_EQ(Complete({"show", "device", ""}).out,
            lines({std::string(kD1) + "\tpump-1", std::string(kD2) + "\tvalve", std::string(kD3) + "\tpump-2", ":4"}));
  EXPECT_EQ(hub.Requests().size(), 2u);  // the page, and the empty one after it
}

TEST_F(FleetCompletionTest, WithoutAValidLoginNothingIsOfferedOrAsked) {
  // A fresh entry is in place, so an empty answer can only come from the login check and not from
  // a lack of data.
  WriteEntry("devices.json", R"({"fetched":)" + std::to_string(std::time(nullptr)) + R"(,"items":[["d1","pump"]]})");
  // One second after the epoch, long past. The change reaches the command only through
  // WriteProfile.
  profile.accessTokenExpiry = 1;
  WriteProfile();
  // Read after WriteProfile, so the comparison at the end shows that the completion itself left
  // the configuration alone.
  const std::string config = home.ReadConfig();
  RunResult r = Complete({"show", "device", ""});
  EXPECT_EQ(r.out, ":4\n");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(hub.Requests().empty());
  EXPECT_EQ(home.ReadConfig(), config);
}

TEST_F(FleetCompletionTest, AHubThatNeverAnswersCostsTheBoundAndLeavesWhatTheCacheHolds) {
  // The 60 s delay is far beyond the limit below, so a completion that waited for the reply would
  // fail the timing check.
  hub.On("GET", "/api/devices", Reply{200, kDevicePage, {}, 60s});
  auto timed = [&] {
    const auto start = std::chrono::steady_clock::now();
    RunResult r = Complete({"show", "device", ""});
    // The limit leaves room for starting the process on a slow machine, on top of the one second
    // spent waiting.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "the bound is one second";
    EXPECT_EQ(r.err, "");
    return r.out;
  };
  // With no entry to fall back on, the answer is the bare directive, and still no error text that
  // would disturb the prompt.
  EXPECT_EQ(timed(), ":4\n");

  // A stale entry is offered as it is, and kept.
  WriteEntry("devices.json", R"({"fetched":1000,"items":[["d9","old-pump"]]})");
  // A fetch time of 1000 lies in 1970, so the hub is asked first; the old item is offered once
  // that attempt runs out of time.
  EXPECT_EQ(timed(), "d9\told-pump\n:4\n");
  EXPECT_TRUE(fs::exists(TenantCache() / "devices.json"));
}

TEST_F(FleetCompletionTest, GroupsRepositoriesAndTags) {
  hub.On("GET", "/api/groups",
         Reply{200, R"([{"id":"g1","name":"Line A","properties":{"k":[1]}},{"id":"g2","name":"Line B"}])"});
  hub.On("GET", "/api/registries/repositories", Reply{200, R"(["app","web"])"});
  hub.On("GET", "/api/registries/repositories/images", Reply{200, R"(["1.0","2.0"])"});
  struct Case {
    Args words;
    std::string out;
  };
  // The directives add up: 4 keeps the shell from offering file names and 2 from adding a space,
  // so a repository to be followed by a tag ends in ":6". Tags are offered with "app:" in front
  // because the whole word is replaced. Where a plain repository is wanted, as in "list images",
  // neither the colon nor the 2 appears.
  const Case cases[] = {
      {{"list", "devices", ""}, "g1\tLine A\ng2\tLine B\n:4\n"},
      {{"remove", "group", "g"}, "g1\tLine A\ng2\tLine B\n:4\n"},
      {{"remove", "device", "d1", ""}, "g1\tLine A\ng2\tLine B\n:4\n"},
      {{"show", "group", "--name", "Line"}, "Line A\tg1\nLine B\tg2\n:4\n"},
      // A reference goes on after "REPO:": no space (directive 2).
      {{"run", "box", ""}, "app:\nweb:\n:6\n"},
      {{"run", "box", "app:1.0", ""}, ":4\n"},  // a container's name is the user's own
      {{"show", "manifest", "we"}, "web:\n:6\n"},
      {{"run", "box", "app:"}, "app:1.0\napp:2.0\n:4\n"},
      {{"run", "box", "app:2"}, "app:2.0\n:4\n"},
      {{"list", "images", ""}, "app\nweb\n:4\n"},
      {{"show", "imageconfig", "a"}, "app\n:4\n"},
  };
  for (const auto& c : cases) {
    RunResult r = Complete(c.words);
    EXPECT_EQ(r.out, c.out) << ::testing::PrintToString(c.words);
  }
  // Only app's tags may have been asked for. The loop would also pass with no such request, but
  // the tag cases above need the hub's reply at least once.
  for (const auto& request : hub.Requests()) {
    if (request.Path() == "/api/registries/repositories/images") {
      EXPECT_EQ(request.Query(), "repository=app");
    }
  }
  // Tags are kept in one file per repository, apart from the list of repositories.
  EXPECT_TRUE(fs::exists(TenantCache() / "tags" / "app.json"));
}

TEST_F(FleetCompletionTest, OfflineValuesSendNothing) {
  // Only the two plain directories count as built images; the zip file beside them and the
  // dot-prefixed staging directory must not be offered, although the latter holds an index.json
  // too.
  home.WriteFile(".kesu/hello/index.json", "{}");
  home.WriteFile(".kesu/sensor_app/index.json", "{}");
  home.WriteFile(".kesu/hello.zip", "zip");
  home.WriteFile(".kesu/.hello.staging/index.json", "{}");
  struct Case {
    Args words;
    std::string out;
  };
  // For environments the short form is described by the long one, and both are values: "d" matches
  // dev and development alike.
  const Case cases[] = {
      {{"login", "-e", ""}, "prod\tproduction\nproduction\ndev\tdevelopment\ndevelopment\n:4\n"},
      {{"login", "--environment=d"}, "--environment=dev\tdevelopment\n--environment=development\n:4\n"},
      {{"push", ""}, "hello:\nsensor_app:\n:6\n"},
      {{"push", "hello:1", ""}, ":4\n"},
      // Definition files: the extensions for the shell to filter by (directive 8).
      {{"build", "-f", ""}, "yaml\nyml\njson\n:8\n"},
      {{"build", "--filename=ex"}, "yaml\nyml\njson\n:8\n"},
      {{"push", "-a", ""}, "yaml\nyml\njson\n:8\n"},
      {{"add", "device", "--file", "dev"}, "yaml\nyml\njson\n:8\n"},
      // Numbers and free text: nothing, and no file names either.
      {{"list", "devices", "--page_size="}, ":4\n"},
      {{"list", "devices", "-p", ""}, ":4\n"},
      {{"add", "device", "-n", ""}, ":4\n"},
      {{"update", "device", "--enabled", ""}, "true\nfalse\n:4\n"},
      {{"list", "users", ""}, ":4\n"},
  };
  for (const auto& c : cases) {
    RunResult r = Complete(c.words);
    EXPECT_EQ(r.out, c.out) << ::testing::PrintToString(c.words);
  }
  EXPECT_TRUE(hub.Requests().empty());
}

TEST_F(FleetCompletionTest, CommandsThatChangeASetDropItsEntry) {
  struct Case {
    Args args;
    std::string method;
    std::string path;
    std::string input;
  };
  // Removing a device is given "y" on its input; the other two commands get none.
  const Case cases[] = {
      {{"add", "device", "-n", "pump-9", "-s", "SN9"}, "POST", "/api/devices", ""},
      {{"update", "device", kD1, "-n", "pump-1b"}, "PATCH", std::string("/api/devices/") + kD1, ""},
      {{"remove", "device", kD1}, "DELETE", std::string("/api/devices/") + kD1, "y\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    // Each command drops the entry, so it has to be filled again for the next one. The check that
    // follows keeps a missing file from passing as a dropped one.
    WarmDevices();
    ASSERT_TRUE(fs::exists(TenantCache() / "devices.json"));
    hub.On(c.method, c.path, Reply{200, R"({"deviceUUID":"x"})"});
    RunResult r = Run(c.args, c.input);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(fs::exists(TenantCache() / "devices.json"));
  }

  // Written by hand and long stale, which does not matter: what is checked is that the file goes
  // away.
  WriteEntry("groups.json", R"({"fetched":1000,"items":[["g1","Line A"]]})");
  hub.On("Delete", "/api/groups/g1", Reply{202, "{}"});
  EXPECT_EQ(Run({"remove", "group", "g1"}).status, 0);
  EXPECT_FALSE(fs::exists(TenantCache() / "groups.json"));

  // Logout is held to more than the commands above: the whole environment directory has to go, not
  // just one entry.
  WarmDevices();
  EXPECT_EQ(Run({"logout"}).out, "logout successful\n");
  EXPECT_FALSE(fs::exists(EnvironmentCache()));
}

TEST_F(FleetCompletionTest, ListingCommandsRefreshTheEntryTheyRead) {
  hub.On("GET", "/api/devices", Reply{200, R"([{"DeviceUUID":"d1","DeviceName":"pump"}])"});
  hub.On("GET", "/api/registries/repositories", Reply{200, R"(["app"])"});
  hub.On("GET", "/api/registries/repositories/images", Reply{200, R"(["1.0"])"});
  ASSERT_EQ(Run({"list", "devices"}).status, 0);
  ASSERT_EQ(Run({"list", "repositories"}).status, 0);
  ASSERT_EQ(Run({"list", "images", "app"}).status, 0);
  // The hub would give the same answers as the cache, so only an unchanged request count shows
  // that the completions were served from the entries.
  const size_t sent = hub.Requests().size();
  EXPECT_EQ(Complete({"show", "twin", ""}).out, "d1\tpump\n:4\n");
  EXPECT_EQ(Complete({"run", "c", ""}).out, "app:\n:6\n");
  EXPECT_EQ(Complete({"run", "c", "app:"}).out, "app:1.0\n:4\n");
  EXPECT_EQ(hub.Requests().size(), sent) << "the listings filled the cache";

  // A filtered page is not the whole fleet: it updates the entry and keeps the rest.
  hub.On("GET", "/api/devices", Reply{200, R"([{"DeviceUUID":"d2","DeviceName":"valve"}])"});
  // The hub now knows only d2, so d1 in the next answer can only come from the entry the earlier
  // listing left, with d2 merged in after it.
  ASSERT_EQ(Run({"list", "devices", "--filter", "val"}).status, 0);
  EXPECT_EQ(Complete({"show", "twin", ""}).out, "d1\tpump\nd2\tvalve\n:4\n");
}

TEST_F(FleetCompletionTest, TheCacheFollowsTheEnvironmentAndTenantAndXdgCacheHome) {
  WarmDevices();
  profile.tenantId = "another-tenant";
  WriteProfile();
  // The new tenant has no devices. Had the first tenant's entry been used, its three devices would
  // show up in the answer.
  hub.On("GET", "/api/devices", Reply{200, "[]"});
  EXPECT_EQ(Complete({"show", "twin", ""}).out, ":4\n");
  // An empty fleet is stored as well, under the new tenant's own directory.
  EXPECT_TRUE(fs::exists(EnvironmentCache() / "tenant-another-tenant" / "devices.json"));

  const fs::path xdg = home.Path() / "xdg";
  // Run takes no environment variables, so the options are built and extended by hand.
  RunOptions options = Options({"__complete", "show", "twin", ""});
  options.env.emplace_back("XDG_CACHE_HOME", xdg.string());
  // The hub has devices again, while the entry under ~/.cache is still the empty one. Seeing
  // pump-1 therefore proves that the command looked under XDG_CACHE_HOME, found nothing there and
  // asked the hub.
  ScriptDevices();
  EXPECT_THAT(RunKesu(options).out, HasSubstr("pump-1"));
  EXPECT_TRUE(fs::exists(xdg / "kesu" / "production" / "tenant-another-tenant" / "devices.json"));
}

}  // namespace
}  // namespace kesu::test
