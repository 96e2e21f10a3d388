// The fleet cache on disk (entries, freshness, merging, private files, names
// that must not leave their folder) and the reading of hub pages whose layout
// is not fixed.

#include "cache/fleet_cache.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "support/temp_dir.hpp"

namespace kesu::cache {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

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
    std::optional<std::vector<Item>> items;
  };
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
    const auto listing = ItemsFromDevicePage(c.body);
    EXPECT_EQ(listing ? std::optional(listing->items) : std::nullopt, c.items) << c.label;
    if (listing) {
      EXPECT_FALSE(listing->cut) << c.label;
    }
  }
  // The first array member by key, wherever it stands; of equal keys the later.
  EXPECT_THAT(
      ItemsFromDevicePage(R"({"z":[{"DeviceUUID":"z1"}],"a":[{"DeviceUUID":"a1"}],"a":[{"DeviceUUID":"a2"}]})")->items,
      ElementsAre(Item{"a2", ""}));
  EXPECT_THAT(
      ItemsFromGroupPage(R"({"groups":[{"id":"g1","name":"Line A","properties":{"a":[1,{"b":2}]},"index":3}]})")->items,
      ElementsAre(Item{"g1", "Line A"}));
}

// An entry holds a bounded amount: long names cut visibly (on a character's
// edge), identifiers too long to type and items past the limit left out,
// and the listing says it was cut.
TEST(FleetCachePages, ListingsKeepABoundedAmountAndSaySoWhenCut) {
  const std::string longName =
      std::string(kMaxTextBytes - 3, 'n') + "\u00e9\u00e9";  // a two-byte character on the edge
  auto named = ItemsFromDevicePage(R"([{"DeviceUUID":"d1","DeviceName":")" + longName + R"("},{"DeviceUUID":")" +
                                   std::string(kMaxTextBytes + 1, 'i') + R"("},{"DeviceUUID":"d3"}])");
  ASSERT_TRUE(named);
  EXPECT_TRUE(named->cut);
  ASSERT_EQ(named->items.size(), 2u);
  EXPECT_EQ(named->items[0].description, std::string(kMaxTextBytes - 3, 'n') + "…");
  EXPECT_EQ(named->items[1], (Item{"d3", ""}));

  std::string many = "[";
  for (size_t i = 0; i <= kMaxEntryItems; ++i) many += (i ? ",\"" : "\"") + std::to_string(i) + "\"";
  many += "]";
  auto names = ItemsFromNameList(many);
  ASSERT_TRUE(names);
  EXPECT_TRUE(names->cut);
  EXPECT_EQ(names->items.size(), kMaxEntryItems);

  EXPECT_THAT(ItemsFromNameList(R"(["app",null,"web"])")->items, ElementsAre(Item{"app", ""}, Item{"web", ""}));
  for (const char* notNames : {R"(["app",5])", R"({"names":["app"]})", "app", R"(["\ud800"])"}) {
    EXPECT_FALSE(ItemsFromNameList(notNames)) << notNames;
  }
  // A deadline already passed reads nothing more and says the listing is cut.
  auto late = ItemsFromDevicePage(R"([{"DeviceUUID":"d1"}])", std::chrono::steady_clock::now());
  ASSERT_TRUE(late);
  EXPECT_TRUE(late->cut);
  EXPECT_TRUE(late->items.empty());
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
  for (const char* text :
       {R"({"fetched":1,"items":[["app"]]})", R"({"fetched":1,"items":[["a","b","c"]]})",
        R"({"fetched":"1","items":[]})", R"({"items":[]})", R"({"fetched":1,"items":[["a",5]]})", R"([1])", "{"}) {
    std::ofstream(cache_.Folder() / "repositories.json", std::ios::trunc) << text;
    EXPECT_FALSE(cache_.Read(Set::Repositories)) << text;
  }
}

// A TAB reads a fresh entry where it lies: the same items as Read, texts
// that need decoding decoded, the bounds applied. A damaged entry hands over
// nothing, not even the items before the damage; a stale one what it holds
// (there is no hub here: a bound of nothing is spent at once).
TEST_F(FleetCacheTest, FetchEachHandsOverWhatReadReads) {
  const std::string now = std::to_string(std::time(nullptr));
  auto entry = [&](const std::string& items, const std::string& head = "") {
    return R"({"fetched":)" + now + head + R"(,"items":[)" + items + "]}";
  };
  auto write = [&](const std::string& text) {
    std::ofstream(cache_.Folder() / "devices.json", std::ios::trunc) << text;
  };
  auto visited = [&] {
    std::vector<Item> items;
    cache_.FetchEach(Set::Devices, {}, std::chrono::milliseconds(0),
                     [&](std::string_view value, std::string_view text) {
                       items.push_back({std::string(value), std::string(text)});
                     });
    return items;
  };
  cache_.Store(Set::Devices, {});
  const std::string longText(kMaxTextBytes + 1, 'x');
  struct Case {
    std::string text;
    std::vector<Item> items;
  };
  const Case cases[] = {
      {entry(""), {}},
      {entry(R"(["d1","pump"],["d2",""])"), {{"d1", "pump"}, {"d2", ""}}},
      {entry(R"(["d\"1","caf\u00e9 \\ x"],["d2","café"])", R"(,"cut":true)"), {{"d\"1", "café \\ x"}, {"d2", "café"}}},
      {entry(R"(["","skipped"],[")" + longText + R"(","left out"],["d3",")" + longText + R"("])"),
       {{"d3", std::string(kMaxTextBytes - 3, 'x') + "…"}}},
      // Stale: what the hub would replace.
      {R"({"fetched":1,"items":[["d1","pump"]]})", {{"d1", "pump"}}},
  };
  for (const auto& c : cases) {
    write(c.text);
    auto read = cache_.Read(Set::Devices);
    ASSERT_TRUE(read) << c.text;
    EXPECT_EQ(read->items, c.items) << c.text;
    EXPECT_EQ(visited(), c.items) << c.text;
  }
  for (const std::string& text : {entry(R"(["d1","pump"],["d2"])"), entry(R"(["d1","pump"],["d2","x"])") + " ",
                                  entry(R"(["d1","pump"],["d2",")" + std::string("\x01") + R"("])"),
                                  entry(R"(["d1","pump"],["d2",")" + std::string("\xff") + R"("])"),
                                  entry(R"(["d1","pump"],["d2","\u12"])"), entry(R"(["d1","pump"],["d2","x)")}) {
    write(text);
    EXPECT_FALSE(cache_.Read(Set::Devices)) << text;
    EXPECT_THAT(visited(), ::testing::IsEmpty()) << text;
  }
}

// What is stored is bounded as a listing is, and an entry that was cut says
// so when read back.
TEST_F(FleetCacheTest, StoredEntriesAreBoundedAndKeepTheirCutMark) {
  std::vector<Item> items;
  for (size_t i = 0; i < kMaxEntryItems + 5; ++i)
    items.push_back({"d" + std::to_string(i), "pump \"" + std::to_string(i)});
  cache_.Store(Set::Devices, items);
  auto entry = cache_.Read(Set::Devices);
  ASSERT_TRUE(entry);
  EXPECT_TRUE(entry->cut);
  ASSERT_EQ(entry->items.size(), kMaxEntryItems);
  EXPECT_EQ(entry->items.back(), items[kMaxEntryItems - 1]);

  cache_.Store(Set::Groups, {{"g1", "line"}});
  EXPECT_FALSE(cache_.Read(Set::Groups)->cut);
  cache_.Merge(Set::Groups, {{"g2", std::string(kMaxTextBytes + 1, 'x')}});
  entry = cache_.Read(Set::Groups);
  EXPECT_TRUE(entry->cut);
  EXPECT_EQ(entry->items.at(1).description.size(), kMaxTextBytes);
}

// A FIFO or a link in place of an entry file is no entry, and reading it
// does not block.
TEST_F(FleetCacheTest, OnlyRegularFilesAreRead) {
  cache_.Store(Set::Devices, {{"d1", "pump"}});
  const fs::path file = cache_.Folder() / "devices.json";
  fs::rename(file, dir_.Path() / "elsewhere.json");
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  EXPECT_FALSE(cache_.Read(Set::Devices));
  fs::remove(file);
  fs::create_symlink(dir_.Path() / "elsewhere.json", file);
  EXPECT_FALSE(cache_.Read(Set::Devices));
}

// A symbolic link at the cache's own folder or at a tenant's is never
// followed: nothing is read or written through it, and dropping the
// environment removes only the files the cache makes, never what a link leads to.
TEST_F(FleetCacheTest, LinksInsideTheCacheAreNotFollowed) {
  const fs::path target = dir_.Path() / "target";
  fs::create_directories(target / "production" / "tenant-t1");
  std::ofstream(target / "production" / "tenant-t1" / "devices.json")
      << R"({"fetched":4102444800,"items":[["d9","x"]]})";
  std::ofstream(target / "production" / "keep.txt") << "mine";
  fs::create_directories(root_.parent_path());
  fs::create_directory_symlink(target, root_);
  EXPECT_FALSE(cache_.Read(Set::Devices));
  cache_.Store(Set::Groups, {{"g", ""}});
  EXPECT_FALSE(fs::exists(target / "production" / "tenant-t1" / "groups.json"));
  cache_.DropEnvironment();
  EXPECT_TRUE(fs::exists(target / "production" / "tenant-t1" / "devices.json"));

  // A link at the tenant's folder, beside a real one holding a file of the user's.
  fs::remove(root_);
  FleetCache other(root_, "production", "tenant-t2");
  other.Store(Set::Devices, {{"d2", ""}});
  std::ofstream(other.Folder() / "notes.txt") << "mine";
  cache_.Store(Set::Devices, {{"d1", ""}});
  fs::remove_all(cache_.Folder());
  fs::create_directory_symlink(target / "production" / "tenant-t1", cache_.Folder());
  EXPECT_FALSE(cache_.Read(Set::Devices));
  cache_.Store(Set::Devices, {{"d1", ""}});
  cache_.DropEnvironment();
  EXPECT_TRUE(fs::exists(target / "production" / "tenant-t1" / "devices.json"));
  EXPECT_TRUE(fs::is_symlink(cache_.Folder()));
  EXPECT_TRUE(fs::exists(other.Folder() / "notes.txt"));
  EXPECT_FALSE(fs::exists(other.Folder() / "devices.json"));
}

}  // namespace
}  // namespace kesu::cache
