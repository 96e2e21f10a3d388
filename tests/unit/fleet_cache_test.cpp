// The fleet cache on disk (entries, freshness, merging, private files, names
// that must not leave their folder) and the reading of hub pages whose layout
// is not fixed.

#include "cache/fleet_cache.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.hpp"

namespace kesu::cache {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::Optional;

// The mask drops the file type bits, leaving the permissions for comparison with 0700 or 0600. If
// stat fails, the failure is recorded here and the zeroed struct gives mode 0, so the caller's
// comparison fails too.
unsigned mode(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

TEST(FleetCachePages, ReadsRecordsFromAnArrayOrTheFirstArrayMemberOfAnObject) {
  struct Case {
    std::string label;
    std::string body;
    // No value means the page could not be understood; an empty vector means it was read and lists
    // nothing. The two must stay apart, or a broken answer would look like an empty fleet.
    std::optional<std::vector<Item>> items;
  };
  // In the object case only direct members count: the array inside `meta` is passed over, `items`
  // is taken, and `more` is ignored because it comes second. Of the four bad-record entries, one
  // has a number as identifier, one has none and one is no object, which leaves d3.
  const Case cases[] = {
      {"top-level array", R"([{"DeviceUUID":"d1","DeviceName":"pump"},{"DeviceUUID":"d2"}])",
       std::vector<Item>{{"d1", "pump"}, {"d2", ""}}},
      {"keys in another letter case", R"([{"deviceUUID":"d1","deviceName":"pump"}])",
       std::vector<Item>{{"d1", "pump"}}},
      {"first array member of an object",
       R"({"total":2,"meta":{"x":[]},"items":[{"DeviceUUID":"d1"}],"more":[{"DeviceUUID":"zz"}]})",
       std::vector<Item>{{"d1", ""}}},
      // A record that does not decode or has no identifier is left out, not the page.
      {"bad records skipped",
       R"([{"DeviceUUID":5},{"DeviceName":"no id"},"text",{"DeviceUUID":"d3","DeviceName":"ok"}])",
       std::vector<Item>{{"d3", "ok"}}},
      {"the plain-text empty listing", "No devices found", std::vector<Item>{}},
      {"empty array", "[]", std::vector<Item>{}},
      {"object without an array", R"({"total":0})", std::nullopt},
      {"not JSON", "<html>", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ItemsFromDevicePage(c.body), c.items) << c.label;
  }
  // Groups use other keys than devices, `id` and `name`, and their nested properties must not
  // disturb the reading.
  EXPECT_THAT(
      ItemsFromGroupPage(R"({"groups":[{"id":"g1","name":"Line A","properties":{"a":[1,{"b":2}]},"index":3}]})"),
      Optional(ElementsAre(Item{"g1", "Line A"})));
}

class FleetCacheTest : public ::testing::Test {
 protected:
  // The order of these members matters: `root_` is built from `dir_` and `cache_` from `root_`,
  // and members are initialised in the order they are declared.
  test::TempDir dir_{"kesu-cache-"};
  fs::path root_ = dir_.Path() / "cache" / "kesu";
  FleetCache cache_{root_, "production", "tenant-t1"};
};

TEST_F(FleetCacheTest, StoresReadsAndDropsEntriesInPrivateFiles) {
  // Reading before anything was stored gives no entry and is not a failure.
  EXPECT_FALSE(cache_.Read(Set::Devices));
  cache_.Store(Set::Devices, {{"d1", "pump"}, {"d2", "valve"}});
  cache_.Store(Set::Tags, {{"1.0", ""}}, "app");

  auto entry = cache_.Read(Set::Devices);
  ASSERT_TRUE(entry);
  EXPECT_THAT(entry->items, ElementsAre(Item{"d1", "pump"}, Item{"d2", "valve"}));
  EXPECT_TRUE(entry->Fresh());
  // The end of the period is exclusive: an entry whose age is exactly kFreshFor is already stale.
  EXPECT_FALSE(entry->Fresh(entry->fetched + kFreshFor));
  EXPECT_FALSE(entry->Fresh(entry->fetched - std::chrono::minutes(1)));  // written "in the future"
  // Tags are kept per repository, so what was stored under "app" must not answer for "other".
  EXPECT_FALSE(cache_.Read(Set::Tags, "other"));

  // Each folder from the root down is checked, because one with wider rights would let other users
  // list the names below it.
  for (const fs::path& folder : {root_, root_ / "production", cache_.Folder(), cache_.Folder() / "tags"}) {
    EXPECT_EQ(mode(folder), 0700u) << folder;
  }
  EXPECT_EQ(mode(cache_.Folder() / "devices.json"), 0600u);
  EXPECT_EQ(mode(cache_.Folder() / "tags" / "app.json"), 0600u);

  cache_.Drop(Set::Devices);
  EXPECT_FALSE(cache_.Read(Set::Devices));
  EXPECT_TRUE(cache_.Read(Set::Tags, "app"));
  // A second tenant in the same environment gives DropEnvironment more to remove than the folder
  // of `cache_` itself. The whole `production` folder has to go, while the root stays.
  FleetCache(root_, "production", "tenant-t2").Store(Set::Groups, {{"g", ""}});
  cache_.DropEnvironment();
  EXPECT_FALSE(fs::exists(root_ / "production"));
  EXPECT_TRUE(fs::exists(root_));
}

TEST_F(FleetCacheTest, MergeUpdatesAnEntryAndKeepsItsAge) {
  cache_.Merge(Set::Devices, {{"d1", "pump"}});
  EXPECT_FALSE(cache_.Read(Set::Devices)) << "a partial listing makes no entry of its own";

  cache_.Store(Set::Devices, {{"d1", "pump"}, {"d2", "valve"}});
  // The time is copied before the merge, so it can be compared with what the merged entry holds.
  const auto before = cache_.Read(Set::Devices)->fetched;
  cache_.Merge(Set::Devices, {{"d2", "valve-2"}, {"d3", "fan"}});
  auto entry = cache_.Read(Set::Devices);
  ASSERT_TRUE(entry);
  // A known identifier is updated in its place and a new one goes to the end. The time of fetching
  // stays, since a partial listing says nothing about the items it lacks and must not make them
  // look fresh.
  EXPECT_THAT(entry->items, ElementsAre(Item{"d1", "pump"}, Item{"d2", "valve-2"}, Item{"d3", "fan"}));
  EXPECT_EQ(entry->fetched, before);
}

TEST_F(FleetCacheTest, NamesFromTheProfileOrTheHubStayInsideTheirFolder) {
  // Both the environment and the tenant carry path characters here, and the names stored below add
  // a climbing path and a leading dot. Reading with the same odd names must still find each entry.
  FleetCache odd(root_, "../..", "tenant-/etc");
  odd.Store(Set::Tags, {{"v1", ""}}, "../../../escape");
  odd.Store(Set::Tags, {{"v2", ""}}, ".hidden");
  EXPECT_THAT(odd.Read(Set::Tags, "../../../escape")->items, ElementsAre(Item{"v1", ""}));
  EXPECT_THAT(odd.Read(Set::Tags, ".hidden")->items, ElementsAre(Item{"v2", ""}));
  // Both files lie below the root, in the one environment folder.
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir_.Path())) {
    if (!entry.is_regular_file()) continue;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The added slash keeps a sibling such as `kesu-other` from passing.
    EXPECT_EQ(entry.path().string().rfind(root_.string() + "/", 0), 0u) << entry.path();
    ++files;
  }
  EXPECT_EQ(files, 2u);
  EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 1);
}

TEST_F(FleetCacheTest, AnEntryThatDoesNotParseIsNoEntry) {
  cache_.Store(Set::Repositories, {{"app", ""}});
  // This is valid JSON, but the item has one text where a stored item has two. The temporary
  // stream closes at the end of the statement, so the bytes are in the file before Read opens it.
  std::ofstream(cache_.Folder() / "repositories.json", std::ios::trunc) << R"({"fetched":1,"items":[["app"]]})";
  EXPECT_FALSE(cache_.Read(Set::Repositories));
}

}  // namespace
}  // namespace kesu::cache
