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
// {"fetched": <seconds since 1970>, "cut": true, "items": [[value, description], ...]}
// ("cut" only when the entry is not all there was). Files are written whole
// to a temporary name and renamed, so a TAB pressed while another process
// writes reads the old entry or the new, never half. Every folder from the
// "kesu" folder down is opened without following a symbolic link, and files
// are opened and made relative to the folder so opened.
#include "cache/fleet_cache.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <random>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "cache/bounds.hpp"
#include "config/config.hpp"
#include "hub/records.hpp"
#include "util/ascii.hpp"

namespace kesu::cache {
namespace {

namespace fs = std::filesystem;
namespace json = hub::records_detail;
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

// An open descriptor, closed when it goes.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

// The folder `name` inside `parent`, never through a symbolic link; made
// 0700 when missing and `create`.
Fd openChild(int parent, const std::string& name, bool create) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(parent, name.c_str(), kFlags);
  if (fd < 0 && errno == ENOENT && create) {
    if (::mkdirat(parent, name.c_str(), 0700) == 0 || errno == EEXIST) fd = ::openat(parent, name.c_str(), kFlags);
  }
  return Fd(fd);
}

// `folder`, opened component by component from the cache root's parent (the
// one place a link may lead, as ~/.cache often does) without following a
// link at the root or below it.
Fd openFolder(const fs::path& root, const fs::path& folder, bool create) {
  const fs::path base = root.parent_path();
  if (create) {
    std::error_code ec;
    fs::create_directories(base, ec);
  }
  Fd current(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!current) return current;
  for (const auto& part : folder.lexically_relative(base)) {
    if (part == "." || part.empty()) continue;
    current = openChild(current.get(), part.string(), create);
    if (!current) return current;
  }
  return current;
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

// The largest entry file read: what kMaxEntryItems items of kMaxTextBytes
// texts take, every byte escaped, with room to spare.
constexpr size_t kMaxEntryFileBytes = 32u << 20;

std::string encode(const Entry& entry) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(entry.fetched.time_since_epoch()).count();
  std::string out = R"({"fetched":)" + std::to_string(seconds) + (entry.cut ? R"(,"cut":true)" : "") + R"(,"items":[)";
  for (size_t i = 0; i < entry.items.size(); ++i) {
    if (i > 0) out += ',';
    out += '[';
    json::WriteString(out, entry.items[i].value);
    out += ',';
    json::WriteString(out, entry.items[i].description);
    out += ']';
  }
  out += "]}";
  return out;
}

// Reads an entry file in place, in exactly the layout `encode` writes:
// anything else (a member missing or of another type, an item that is not
// two texts) and the file is no entry. A text that holds no escape, control
// or non-ASCII byte (the common case, found sixteen bytes at a time) is taken
// where it lies; any other goes through the JSON reader's own checks into a
// text of the reader's. Items are handed over within the bounds, by
// Listing::Add's rules.
class EntryScan {
 public:
  explicit EntryScan(std::string_view text) : text_(text) {}

  // The time and the cut mark at the head of the file; false when the file
  // does not start as an entry.
  bool Head(Entry& entry) {
    int64_t seconds = 0;
    if (!literal(R"({"fetched":)") || !integer(seconds)) return false;
    entry.fetched = Clock::time_point(std::chrono::seconds(seconds));
    entry.cut = literal(R"(,"cut":true)");
    return literal(R"(,"items":[)");
  }

  // After Head: each item to `visit(value, description)`, the views valid
  // during the call. False when the rest is not an entry's, items having
  // been handed over up to the fault. `cut` is set when the bounds leave
  // something out.
  template <class Visit>
  bool Items(Visit&& visit, bool& cut) {
    size_t count = 0;
    std::string_view value, description;
    if (!literal("]")) {
      do {
        if (!literal("[") || !string(value, value_) || !literal(",") || !string(description, description_) ||
            !literal("]")) {
          return false;
        }
        if (value.empty()) continue;
        if (count >= kMaxEntryItems || value.size() > kMaxTextBytes) {
          cut = true;
          continue;
        }
        if (description.size() > kMaxTextBytes) {
          cut = true;
          shortened_.assign(description.substr(0, KeptLength(description)));
          shortened_ += kCutMark;
          description = shortened_;
        }
        ++count;
        visit(value, description);
      } while (literal(","));
      if (!literal("]")) return false;
    }
    return literal("}") && pos_ == text_.size();
  }

 private:
  bool literal(std::string_view expected) {
    if (text_.substr(pos_, expected.size()) != expected) return false;
    pos_ += expected.size();
    return true;
  }

  bool integer(int64_t& out) {
    const char* begin = text_.data() + pos_;
    auto [end, error] = std::from_chars(begin, text_.data() + text_.size(), out);
    if (error != std::errc()) return false;
    pos_ += static_cast<size_t>(end - begin);
    return true;
  }

  // A string token at `pos_`: a view of the file when it needs no decoding,
  // else of `decoded`.
  bool string(std::string_view& out, std::string& decoded) {
    if (pos_ >= text_.size() || text_[pos_] != '"') return false;
    const std::string_view rest = text_.substr(pos_ + 1);
    const size_t stop = util::FindByteOf(rest, '"', '\\', true);
    if (stop == std::string_view::npos) return false;
    if (rest[stop] == '"') {
      out = rest.substr(0, stop);
      pos_ += stop + 2;
      return true;
    }
    size_t end = pos_ + 1 + stop;
    for (; end < text_.size() && text_[end] != '"'; ++end) {
      const auto c = static_cast<unsigned char>(text_[end]);
      if (c < 0x20) return false;
      if (c == '\\') ++end;
    }
    if (end >= text_.size()) return false;
    auto value = json::StringValue(text_.substr(pos_, end + 1 - pos_));
    if (!value) return false;
    decoded = std::move(*value);
    out = decoded;
    pos_ = end + 1;
    return true;
  }

  std::string_view text_;
  size_t pos_ = 0;
  std::string value_, description_, shortened_;  // texts that could not be taken where they lie
};

// An entry file mapped for reading (no copy of it is made on a TAB's path).
class MappedFile {
 public:
  MappedFile() = default;
  MappedFile(void* data, size_t size) : data_(data), size_(size) {}
  MappedFile(MappedFile&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  MappedFile& operator=(MappedFile&&) = delete;
  ~MappedFile() {
    if (data_ != nullptr) ::munmap(data_, size_);
  }
  std::string_view Text() const { return {static_cast<const char*>(data_), size_}; }

 private:
  void* data_ = nullptr;
  size_t size_ = 0;
};

// Opens an entry file: a regular file only (a FIFO in its place would block a
// TAB for ever), not through a link, and not past kMaxEntryFileBytes. The
// mapping is private: a writer renames a new file into place, never changes
// one that is read.
std::optional<MappedFile> readEntryFile(int folder, const std::string& name) {
  Fd fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0 ||
      static_cast<size_t>(info.st_size) > kMaxEntryFileBytes) {
    return std::nullopt;
  }
  const auto size = static_cast<size_t>(info.st_size);
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd.get(), 0);
  if (data == MAP_FAILED) return std::nullopt;
  return MappedFile(data, size);
}

// The entry file at `path` under the cache's `root`.
std::optional<MappedFile> openEntryFile(const fs::path& root, const fs::path& path) {
  Fd folder = openFolder(root, path.parent_path(), false);
  if (!folder) return std::nullopt;
  return readEntryFile(folder.get(), path.filename().string());
}

// Writes `text` as `name` in `folder`, a 0600 file, through a temporary file
// in the same folder.
void writePrivateFile(int folder, const std::string& name, const std::string& text) {
  std::random_device random;
  const std::string temporary = name + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(random());
  Fd fd(::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return;
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd.get(), text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  const bool whole = written == text.size();
  const bool closed = ::close(fd.release()) == 0;
  if (!closed || !whole || ::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) {
    ::unlinkat(folder, temporary.c_str(), 0);
  }
}

// Whether `name` is one the cache gives its files: an entry, or a temporary
// file of a writer that did not finish.
bool isCacheFileName(std::string_view name) {
  const size_t json = name.find(".json");
  if (json == std::string_view::npos || json == 0) return false;
  const std::string_view rest = name.substr(json + 5);
  return rest.empty() || rest.starts_with(".tmp");
}

// Removes, inside `folder`, the regular files named as cache files and, with
// `depth` left, the folders (not links) holding only such files; then
// `folder` itself from `parent` when it is empty.
void removeCacheFiles(int parent, const std::string& name, int depth) {
  Fd folder = openChild(parent, name, false);
  if (!folder) return;
  const int listed = ::dup(folder.get());
  if (listed < 0) return;
  DIR* dir = ::fdopendir(listed);
  if (dir == nullptr) {
    ::close(listed);
    return;
  }
  std::vector<std::string> files, folders;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string child = entry->d_name;
    if (child == "." || child == "..") continue;
    struct stat info {};
    if (::fstatat(folder.get(), child.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(info.st_mode) && isCacheFileName(child)) files.push_back(child);
    if (S_ISDIR(info.st_mode) && depth > 0) folders.push_back(child);
  }
  ::closedir(dir);
  for (const auto& file : files) ::unlinkat(folder.get(), file.c_str(), 0);
  for (const auto& child : folders) removeCacheFiles(folder.get(), child, depth - 1);
  ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);  // fails, as it should, when something is left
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
  auto file = openEntryFile(environmentFolder_.parent_path(), entryPath(set, repository));
  if (!file) return std::nullopt;
  EntryScan scan(file->Text());
  Entry entry;
  if (!scan.Head(entry)) return std::nullopt;
  // An item takes at least nine bytes (["v",""],): room for all of them at
  // once, so that the list is never moved while it grows.
  entry.items.reserve(std::min(kMaxEntryItems, file->Text().size() / 9 + 1));
  auto keep = [&entry](std::string_view value, std::string_view description) {
    entry.items.push_back({std::string(value), std::string(description)});
  };
  if (!scan.Items(keep, entry.cut)) return std::nullopt;
  return entry;
}

bool FleetCache::visitFresh(Set set, std::string_view repository, const ItemVisitor& visit) const {
  auto file = openEntryFile(environmentFolder_.parent_path(), entryPath(set, repository));
  if (!file) return false;
  // Checked whole before an item is handed over, so that a damaged entry
  // hands over none; the second reading finds the same texts.
  Entry head;
  bool cut = false;
  EntryScan check(file->Text());
  if (!check.Head(head) || !head.Fresh() || !check.Items([](std::string_view, std::string_view) {}, cut)) return false;
  EntryScan scan(file->Text());
  scan.Head(head);
  scan.Items(visit, cut);
  return true;
}

void FleetCache::write(Set set, std::string_view repository, const Entry& entry) const {
  const fs::path path = entryPath(set, repository);
  Fd folder = openFolder(environmentFolder_.parent_path(), path.parent_path(), true);
  if (!folder) return;
  const std::string text = encode(entry);
  if (text.size() > kMaxEntryFileBytes) return;  // an entry nobody would read
  writePrivateFile(folder.get(), path.filename().string(), text);
}

void FleetCache::Store(Set set, const std::vector<Item>& items, std::string_view repository, bool cut) const {
  // Values are stored once each, so that a reader may offer them as they are.
  Listing listing;
  listing.cut = cut;
  std::unordered_set<std::string_view> stored;
  for (const auto& item : items) {
    if (!stored.insert(item.value).second) continue;
    if (!listing.Add(item.value, item.description)) break;
  }
  write(set, repository, Entry{std::move(listing.items), Clock::now(), listing.cut});
}

void FleetCache::Merge(Set set, const std::vector<Item>& items, std::string_view repository, bool cut) const {
  auto entry = Read(set, repository);
  if (!entry) return;
  Listing merged{std::move(entry->items), entry->cut || cut};
  std::unordered_map<std::string, size_t> position;
  for (size_t i = 0; i < merged.items.size(); ++i) position.emplace(merged.items[i].value, i);
  for (const auto& item : items) {
    auto known = position.find(item.value);
    if (known == position.end()) {
      const size_t before = merged.items.size();
      if (!merged.Add(item.value, item.description)) break;
      if (merged.items.size() > before) position.emplace(item.value, before);
    } else {
      Listing one;
      one.Add(item.value, item.description);
      if (!one.items.empty()) merged.items[known->second] = std::move(one.items.front());
      merged.cut = merged.cut || one.cut;
    }
  }
  write(set, repository, Entry{std::move(merged.items), entry->fetched, merged.cut});
}

void FleetCache::Drop(Set set, std::string_view repository) const {
  const fs::path path = entryPath(set, repository);
  Fd folder = openFolder(environmentFolder_.parent_path(), path.parent_path(), false);
  if (folder) ::unlinkat(folder.get(), path.filename().string().c_str(), 0);
}

void FleetCache::DropEnvironment() const {
  const fs::path root = environmentFolder_.parent_path();
  Fd folder = openFolder(root, root, false);
  // <environment>/<tenant>/tags/<repository>.json: two levels of folders below.
  if (folder) removeCacheFiles(folder.get(), environmentFolder_.filename().string(), 2);
}

void DropCurrent(Set set, std::string_view repository) {
  if (auto cache = FleetCache::ForCurrentProfile()) cache->Drop(set, repository);
}

void StoreCurrent(Set set, const Listing& listing, bool complete, std::string_view repository) {
  auto cache = FleetCache::ForCurrentProfile();
  if (!cache) return;
  if (complete) {
    cache->Store(set, listing.items, repository, listing.cut);
  } else {
    cache->Merge(set, listing.items, repository, listing.cut);
  }
}

}  // namespace kesu::cache
