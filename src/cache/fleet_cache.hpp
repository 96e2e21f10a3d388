// The fleet cache: the hub's devices, groups, repositories and the tags of
// each repository, kept on disk for shell completion and for commands that
// want a device's name without asking the hub. One folder per environment and
// tenant under $XDG_CACHE_HOME/kesu/ (default ~/.cache/kesu/); folders 0700,
// files 0600. An entry is fresh for five minutes. An entry holds at most
// kMaxEntryItems items and texts of at most kMaxTextBytes bytes: an item
// whose value is longer is left out (it could not be typed cut), a longer
// description is cut and ends in "…"; the entry then says it was cut.
// Symbolic links inside the cache are never followed: an entry behind one
// reads as none and is not written.
//
//   auto cache = cache::FleetCache::ForCurrentProfile();
//   auto devices = cache->Fetch(cache::Set::Devices, {}, 1s);  // fresh, else from the hub
//   cache->Drop(cache::Set::Devices);                           // after adding a device
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hub/request.hpp"

namespace kesu::cache {

enum class Set { Devices, Groups, Repositories, Tags };

// Devices and groups: the identifier and the name. Repositories and tags:
// the name alone.
struct Item {
  std::string value;
  std::string description;
  bool operator==(const Item&) const = default;
};

inline constexpr size_t kMaxEntryItems = 20000;
inline constexpr size_t kMaxTextBytes = 512;

// Items within the bounds of an entry, and whether anything was left out or cut.
struct Listing {
  std::vector<Item> items;
  bool cut = false;
  bool operator==(const Listing&) const = default;

  // Adds an item within the bounds: an empty value is skipped, a value over
  // kMaxTextBytes left out, a longer description cut. False once the listing
  // is full (the item is then left out).
  bool Add(std::string value, std::string description);
};

struct Entry {
  std::vector<Item> items;
  std::chrono::system_clock::time_point fetched;
  bool cut = false;
  bool Fresh(std::chrono::system_clock::time_point now = std::chrono::system_clock::now()) const;
};

inline constexpr std::chrono::minutes kFreshFor{5};

// Takes one item: views valid during the call only.
using ItemVisitor = std::function<void(std::string_view value, std::string_view description)>;

class FleetCache {
 public:
  // The cache of the current environment and tenant; nullopt when there is no
  // current environment or no home directory.
  static std::optional<FleetCache> ForCurrentProfile();
  // The cache of `environment` and `tenantKey` under `root` (the "kesu" folder).
  FleetCache(std::filesystem::path root, std::string_view environment, std::string_view tenantKey);

  // `repository` names the repository for Set::Tags and is ignored otherwise.
  std::optional<Entry> Read(Set set, std::string_view repository = {}) const;
  // Replaces the entry (kept within the bounds); failures are silent (a
  // cache is never worth an error). `cut`: the items are not all there were.
  void Store(Set set, const std::vector<Item>& items, std::string_view repository = {}, bool cut = false) const;
  // Adds or updates items in an existing entry, keeping its age and its other
  // items (what a partial listing has seen); nothing when there is no entry.
  void Merge(Set set, const std::vector<Item>& items, std::string_view repository = {}, bool cut = false) const;
  void Drop(Set set, std::string_view repository = {}) const;
  // Drops every entry of the environment, whatever the tenant: the files and
  // folders the cache makes, nothing else (a file of another name, a link and
  // what it leads to stay, and so do the folders holding them).
  void DropEnvironment() const;

  // A fresh entry as it is; else the hub's current set, fetched with the
  // profile's token within `bound` and stored; when the hub fails or is too
  // slow, whatever the cache holds (possibly nothing). Never prints. Callers
  // check the login first: without a valid token nothing is fetched.
  std::vector<Item> Fetch(Set set, std::string_view repository, std::chrono::milliseconds bound) const;
  // The same items, each handed to `visit` in turn: a fresh entry is read
  // where it lies, without a copy of its items (what a TAB costs).
  void FetchEach(Set set, std::string_view repository, std::chrono::milliseconds bound, const ItemVisitor& visit) const;

  const std::filesystem::path& Folder() const { return folder_; }

 private:
  std::filesystem::path entryPath(Set set, std::string_view repository) const;
  void write(Set set, std::string_view repository, const Entry& entry) const;
  // Hands the items of a fresh and whole entry to `visit`; false, having
  // handed over nothing, when there is none.
  bool visitFresh(Set set, std::string_view repository, const ItemVisitor& visit) const;

  std::filesystem::path environmentFolder_;
  std::filesystem::path folder_;
};

// Items from a hub page of records: a JSON array at the top level, or the
// first array member of a top-level object (first by key, as a reader that
// sorts the keys sees it). Devices read DeviceUUID and DeviceName, groups id
// and name, as the records are decoded elsewhere; records without an
// identifier or that do not decode are skipped. nullopt when the page holds no
// array (the device listing's plain "No devices found" is an empty page). The
// page is read in place, record by record: what it costs beyond the body is
// the bounded listing. Reading stops at `deadline` (the listing is then cut).
using Deadline = std::optional<std::chrono::steady_clock::time_point>;
std::optional<Listing> ItemsFromDevicePage(std::string_view body, Deadline deadline = std::nullopt);
std::optional<Listing> ItemsFromGroupPage(std::string_view body, Deadline deadline = std::nullopt);
// Names of a registry listing: a JSON array of texts (null elements are
// skipped); nullopt for any other body.
std::optional<Listing> ItemsFromNameList(std::string_view body, Deadline deadline = std::nullopt);

// Shorthands for commands: drop an entry of the current profile, or store or
// merge what a listing has just read.
void DropCurrent(Set set, std::string_view repository = {});
void StoreCurrent(Set set, const Listing& listing, bool complete, std::string_view repository = {});
// What a listing command has just read: a 200 page of devices or groups.
// It replaces the entry when it starts at the first record (`fromStart`) and
// holds fewer than `pageSize` records (so it is the whole set); otherwise its
// records update the entry.
void RememberPage(Set set, const std::expected<net::HttpResponse, hub::RequestError>& answer, bool fromStart,
                  int64_t pageSize);

}  // namespace kesu::cache
