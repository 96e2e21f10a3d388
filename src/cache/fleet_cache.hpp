// The fleet cache: the hub's devices, groups, repositories and the tags of
// each repository, kept on disk for shell completion and for commands that
// want a device's name without asking the hub. One folder per environment and
// tenant under $XDG_CACHE_HOME/kesu/ (default ~/.cache/kesu/); folders 0700,
// files 0600. An entry is fresh for five minutes.
//
//   auto cache = cache::FleetCache::ForCurrentProfile();
//   auto devices = cache->Fetch(cache::Set::Devices, {}, 1s);  // fresh, else from the hub
//   cache->Drop(cache::Set::Devices);                           // after adding a device
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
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

struct Entry {
  std::vector<Item> items;
  std::chrono::system_clock::time_point fetched;
  bool Fresh(std::chrono::system_clock::time_point now = std::chrono::system_clock::now()) const;
};

inline constexpr std::chrono::minutes kFreshFor{5};

class FleetCache {
 public:
  // The cache of the current environment and tenant; nullopt when there is no
  // current environment or no home directory.
  static std::optional<FleetCache> ForCurrentProfile();
  // The cache of `environment` and `tenantKey` under `root` (the "kesu" folder).
  FleetCache(std::filesystem::path root, std::string_view environment, std::string_view tenantKey);

  // `repository` names the repository for Set::Tags and is ignored otherwise.
  std::optional<Entry> Read(Set set, std::string_view repository = {}) const;
  // Replaces the entry; failures are silent (a cache is never worth an error).
  void Store(Set set, const std::vector<Item>& items, std::string_view repository = {}) const;
  // Adds or updates items in an existing entry, keeping its age and its other
  // items (what a partial listing has seen); nothing when there is no entry.
  void Merge(Set set, const std::vector<Item>& items, std::string_view repository = {}) const;
  void Drop(Set set, std::string_view repository = {}) const;
  // Drops every entry of the environment, whatever the tenant.
  void DropEnvironment() const;

  // A fresh entry as it is; else the hub's current set, fetched with the
  // profile's token within `bound` and stored; when the hub fails or is too
  // slow, whatever the cache holds (possibly nothing). Never prints. Callers
  // check the login first: without a valid token nothing is fetched.
  std::vector<Item> Fetch(Set set, std::string_view repository, std::chrono::milliseconds bound) const;

  const std::filesystem::path& Folder() const { return folder_; }

 private:
  std::filesystem::path entryPath(Set set, std::string_view repository) const;

  std::filesystem::path environmentFolder_;
  std::filesystem::path folder_;
};

// Items from a hub page of records: a JSON array at the top level, or the
// first array member of a top-level object. Devices read DeviceUUID and
// DeviceName, groups id and name, as the records are decoded elsewhere;
// records without an identifier or that do not decode are skipped. nullopt
// when the page holds no array (the device listing's plain "No devices found"
// is an empty page).
std::optional<std::vector<Item>> ItemsFromDevicePage(std::string_view body);
std::optional<std::vector<Item>> ItemsFromGroupPage(std::string_view body);

// Shorthands for commands: drop an entry of the current profile, or store or
// merge what a listing has just read.
void DropCurrent(Set set, std::string_view repository = {});
void StoreCurrent(Set set, const std::vector<Item>& items, bool complete, std::string_view repository = {});
// What a listing command has just read: a 200 page of devices or groups.
// It replaces the entry when it starts at the first record (`fromStart`) and
// holds fewer than `pageSize` records (so it is the whole set); otherwise its
// records update the entry.
void RememberPage(Set set, const std::expected<net::HttpResponse, hub::RequestError>& answer, bool fromStart,
                  int64_t pageSize);
// Names of a registry listing (a JSON array of texts) as items.
std::vector<Item> ItemsFromNames(const std::vector<std::string>& names);

}  // namespace kesu::cache
