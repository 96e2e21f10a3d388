// Layout on disk:
//
//   <root>/<environment>/<tenant>/devices.json
//                                 groups.json
//                                 repositories.json
//                                 tags/<repository>.json
//
// where <root> is $XDG_CACHE_HOME/kesu (an absolute XDG_CACHE_HOME only, as
// the XDG rules say; else ~/.cache/kesu) and each name from the profile or
// the hub is percent-encoded into one safe path component. An entry file is
// {"fetched": <seconds since 1970>, "items": [[value, description], ...]}.
// Files are written whole to a temporary name and renamed, so a TAB pressed
// while another process writes reads the old entry or the new, never half.
#include "cache/fleet_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "config/config.hpp"

namespace kesu::cache {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

// One path component from any text: letters, digits, '-', '_' and '.' stay
// (a leading '.' does not, so no name is hidden, "." or ".."); every other
// byte becomes %XX.
std::string component(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const bool plain = std::isalnum(c) != 0 || c == '-' || c == '_' || (c == '.' && i > 0);
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out.empty() ? "%" : out;
}

std::optional<fs::path> cacheRoot() {
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/') {
    return fs::path(xdg) / "kesu";
  }
  // The home directory the configuration store found, else $HOME.
  fs::path home = fs::path(config::ConfigPath()).parent_path();
  if (home.empty()) {
    const char* env = std::getenv("HOME");
    if (env == nullptr || env[0] != '/') return std::nullopt;
    home = env;
  }
  return home / ".cache" / "kesu";
}

// Creates `folder` and its missing parents below `base` as 0700.
bool makePrivateFolders(const fs::path& base, const fs::path& folder) {
  std::error_code ec;
  fs::path current = base;
  if (!fs::exists(base, ec)) {
    fs::create_directories(base.parent_path(), ec);
    if (::mkdir(base.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  for (const auto& part : folder.lexically_relative(base)) {
    if (part == ".") continue;
    current /= part;
    if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

std::string_view fileName(Set set) {
  switch (set) {
    case Set::Devices:
      return "devices.json";
    case Set::Groups:
      return "groups.json";
    case Set::Repositories:
      return "repositories.json";
    case Set::Tags:
      return "tags";
  }
  return "unknown.json";
}

std::string encode(const Entry& entry) {
  nlohmann::json items = nlohmann::json::array();
  for (const auto& item : entry.items) items.push_back({item.value, item.description});
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(entry.fetched.time_since_epoch()).count();
  return nlohmann::json{{"fetched", seconds}, {"items", std::move(items)}}.dump();
}

std::optional<Entry> decode(const std::string& text) {
  auto json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_object() || !json["fetched"].is_number_integer() || !json["items"].is_array()) return std::nullopt;
  Entry entry;
  entry.fetched = Clock::time_point(std::chrono::seconds(json["fetched"].get<int64_t>()));
  for (const auto& pair : json["items"]) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) return std::nullopt;
    entry.items.push_back({pair[0].get<std::string>(), pair[1].get<std::string>()});
  }
  return entry;
}

// Writes `text` to `path` as a 0600 file, through a temporary file in the same folder.
void writePrivateFile(const fs::path& path, const std::string& text) {
  std::random_device random;
  const fs::path temporary = path.string() + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(random());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return;
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  const bool whole = written == text.size();
  if (::close(fd) != 0 || !whole || ::rename(temporary.c_str(), path.c_str()) != 0) ::unlink(temporary.c_str());
}

}  // namespace

bool Entry::Fresh(Clock::time_point now) const {
  // An entry from the future (a clock set back) is not trusted either.
  return fetched <= now + std::chrono::seconds(5) && now - fetched < kFreshFor;
}

FleetCache::FleetCache(fs::path root, std::string_view environment, std::string_view tenantKey)
    : environmentFolder_(root / component(environment)), folder_(environmentFolder_ / component(tenantKey)) {}

std::optional<FleetCache> FleetCache::ForCurrentProfile() {
  const std::string environment = config::CurrentEnv();
  if (environment.empty()) return std::nullopt;
  auto root = cacheRoot();
  if (!root) return std::nullopt;
  // An account-scoped token sees the account's fleet, not one tenant's.
  const bool accountScope = config::Profile("scope") == "account";
  const std::string tenantKey =
      accountScope ? "account-" + config::Profile("accountid") : "tenant-" + config::Profile("tenantid");
  return FleetCache(*root, environment, tenantKey);
}

fs::path FleetCache::entryPath(Set set, std::string_view repository) const {
  if (set == Set::Tags) return folder_ / "tags" / (component(repository) + ".json");
  return folder_ / fileName(set);
}

std::optional<Entry> FleetCache::Read(Set set, std::string_view repository) const {
  std::ifstream in(entryPath(set, repository), std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return decode(text.str());
}

void FleetCache::Store(Set set, const std::vector<Item>& items, std::string_view repository) const {
  const fs::path path = entryPath(set, repository);
  if (!makePrivateFolders(environmentFolder_.parent_path(), path.parent_path())) return;
  writePrivateFile(path, encode(Entry{items, Clock::now()}));
}

void FleetCache::Merge(Set set, const std::vector<Item>& items, std::string_view repository) const {
  auto entry = Read(set, repository);
  if (!entry) return;
  for (const auto& item : items) {
    auto known = std::find_if(entry->items.begin(), entry->items.end(),
                              [&](const Item& held) { return held.value == item.value; });
    if (known == entry->items.end()) {
      entry->items.push_back(item);
    } else {
      *known = item;
    }
  }
  writePrivateFile(entryPath(set, repository), encode(*entry));
}

void FleetCache::Drop(Set set, std::string_view repository) const {
  std::error_code ec;
  fs::remove(entryPath(set, repository), ec);
}

void FleetCache::DropEnvironment() const {
  std::error_code ec;
  fs::remove_all(environmentFolder_, ec);
}

void DropCurrent(Set set, std::string_view repository) {
  if (auto cache = FleetCache::ForCurrentProfile()) cache->Drop(set, repository);
}

void StoreCurrent(Set set, const std::vector<Item>& items, bool complete, std::string_view repository) {
  auto cache = FleetCache::ForCurrentProfile();
  if (!cache) return;
  if (complete) {
    cache->Store(set, items, repository);
  } else {
    cache->Merge(set, items, repository);
  }
}

std::vector<Item> ItemsFromNames(const std::vector<std::string>& names) {
  std::vector<Item> items;
  items.reserve(names.size());
  for (const auto& name : names) items.push_back({name, ""});
  return items;
}

}  // namespace kesu::cache
