#include "config/config.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string_view>
#include <vector>

#include "config/yaml_tree.hpp"

namespace kesu::config {

namespace {

// The whole store lives here; keys are already lower case.
struct Store {
  YamlNode root = YamlNode::Map();
  std::string path;
  bool fileExists = false;
  // Set when the file exists but could not be read or parsed: writing would
  // destroy what the user has, so every write is refused instead.
  std::string unusableReason;
  bool refusalShown = false;
};

Store& store() {
  static Store instance;
  return instance;
}

std::vector<std::string> splitPath(const std::string& key) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(LowerKey(key));
  while (std::getline(in, part, '.')) parts.push_back(part);
  return parts;
}

// The node at `key`, or nullptr.
const YamlNode* lookup(const std::string& key) {
  const YamlNode* node = &store().root;
  for (const auto& part : splitPath(key)) {
    node = node->Find(part);
    if (node == nullptr) return nullptr;
  }
  return node;
}

// Stores `value` at `key`, as text, or plain when it is a number.
void assign(const std::string& key, const std::string& value, bool plain = false) {
  auto parts = splitPath(key);
  if (parts.empty()) return;
  YamlNode* node = &store().root;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    YamlNode* next = node->Find(parts[i]);
    if (next == nullptr || next->kind != YamlNode::Kind::Mapping) {
      node->Put(parts[i], YamlNode::Map());
      next = node->Find(parts[i]);
    }
    node = next;
  }
  node->Put(parts.back(), YamlNode::Text(value, plain));
}

std::string envKey(const std::string& env, const std::string& key) { return env + "." + key; }

struct ProfileDefault {
  const char* key;
  const char* value;
  bool number = false;
};

constexpr ProfileDefault kDefaults[] = {{"serverurl", ""},
                                        {"authdomain", ""},
                                        {"authclientid", ""},
                                        {"accesstoken", ""},
                                        {"accesstokenexpiry", "0", true},
                                        {"idtoken", ""},
                                        {"idtokenexpiry", "0", true},
                                        {"accountid", ""},
                                        {"tenantid", ""},
                                        {"accountname", ""},
                                        {"tenantname", ""},
                                        {"userid", ""},
                                        {"deviceid", ""},
                                        {"devicename", ""},
                                        {"scope", "tenant"},
                                        {"accesslevel", "viewer"}};

std::expected<std::string, std::string> homeDirectory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return std::string(home);
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return std::string(entry->pw_dir);
  }
  return std::unexpected(std::string("$HOME is not defined"));
}

std::unexpected<std::string> writeFailure(const std::string& why) {
  return std::unexpected("Error writing configuration file " + store().path + ": " + why);
}

// Temporary files are named kTempPrefix + six characters, beside the file
// they replace. The writer holds an exclusive lock on its temporary file for
// as long as it exists, so a file nobody holds a lock on belongs to a writer
// that was killed; it holds a copy of the tokens and is removed.
constexpr std::string_view kTempPrefix = ".kesu-cli.yaml.tmp-";

void removeAbandonedTemporaryFiles(const std::string& dir) {
  DIR* folder = ::opendir(dir.c_str());
  if (folder == nullptr) return;
  const int dirFd = ::dirfd(folder);
  while (const dirent* entry = ::readdir(folder)) {
    std::string_view name = entry->d_name;
    if (!name.starts_with(kTempPrefix) || name.size() != kTempPrefix.size() + 6) continue;
    int fd = ::openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      ::unlinkat(dirFd, entry->d_name, 0);
    }
    ::close(fd);
  }
  ::closedir(folder);
}

// Creates and locks a temporary file in `dir`; -1 on failure with errno set.
int createLockedTemporaryFile(const std::string& dir, std::vector<char>& name) {
  const std::string pattern = dir + "/" + std::string(kTempPrefix) + "XXXXXX";
  for (int attempt = 0; attempt < 10; ++attempt) {
    name.assign(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkostemp(name.data(), O_CLOEXEC);  // created with mode 0600
    if (fd < 0) return -1;
    // Another writer's clean-up may have taken the unlocked file between
    // creation and lock; then the name no longer leads to this file.
    struct stat mine {
    }, named{};
    if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &mine) == 0 && ::lstat(name.data(), &named) == 0 &&
        mine.st_ino == named.st_ino && mine.st_dev == named.st_dev) {
      return fd;
    }
    ::close(fd);
  }
  errno = EEXIST;
  return -1;
}

// The file a write replaces: the target of a symbolic link, so that the link
// stays and keeps pointing at the configuration.
std::string writeTarget(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return path;
  std::string target = resolved;
  std::free(resolved);
  return target;
}

// Writes to a temporary file beside the target, then renames it over the
// target, so that a crash never leaves a truncated configuration behind.
std::expected<void, std::string> writeAtomically(const std::string& configPath, const std::string& content) {
  const std::string path = writeTarget(configPath);
  std::string dir = ".";
  if (auto slash = path.rfind('/'); slash != std::string::npos) dir = slash == 0 ? "/" : path.substr(0, slash);
  removeAbandonedTemporaryFiles(dir);
  std::vector<char> name;
  int fd = createLockedTemporaryFile(dir, name);
  if (fd < 0) return writeFailure(std::strerror(errno));
  const char* data = content.data();
  size_t left = content.size();
  bool ok = true;
  while (left > 0) {
    ssize_t written = ::write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    data += written;
    left -= static_cast<size_t>(written);
  }
  int savedErrno = errno;
  if (ok && ::fchmod(fd, 0600) != 0) ok = false;
  if (ok && ::fsync(fd) != 0) ok = false;
  if (ok) savedErrno = errno;
  if (ok && std::rename(name.data(), path.c_str()) != 0) {
    ok = false;
    savedErrno = errno;
  }
  if (!ok) ::unlink(name.data());
  // Closing releases the lock, after the name is gone or renamed.
  if (::close(fd) != 0 && ok) {
    ok = false;
    savedErrno = errno;
  }
  if (!ok) return writeFailure(std::strerror(savedErrno));
  return {};
}

std::expected<void, std::string> writeStore() {
  Store& s = store();
  if (!s.fileExists) return {};
  if (!s.unusableReason.empty()) {
    // One refusal per run, however many writes the command makes: the later
    // ones fail with nothing more to say.
    if (s.refusalShown) return std::unexpected(std::string());
    s.refusalShown = true;
    return std::unexpected("Not writing configuration file " + s.path + ": it could not be read at start (" +
                           s.unusableReason + "); repair or remove it");
  }
  // A file the reader would refuse would lock every later command out of
  // the configuration: the write is refused and the file left as it is.
  std::string text = EmitYaml(s.root);
  if (text.size() > kMaxYamlBytes || YamlNodeCount(s.root) > kMaxYamlNodes) {
    return writeFailure("it would be larger than a configuration may be (" + std::to_string(kMaxYamlBytes) +
                        " bytes, " + std::to_string(kMaxYamlNodes) + " nodes); the file is left as it was");
  }
  return writeAtomically(s.path, text);
}

// Reads the file without blocking on anything that is not a regular file (a
// FIFO, a device) and without reading more than a configuration can hold.
std::expected<std::string, std::string> readConfigFile(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(std::string(std::strerror(errno)));
  if (!S_ISREG(info.st_mode)) return std::unexpected(std::string("not a regular file"));
  std::string text;
  char buffer[65536];
  while (true) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string(std::strerror(errno)));
    }
    if (got == 0) break;
    text.append(buffer, static_cast<size_t>(got));
    if (text.size() > kMaxYamlBytes) {
      return std::unexpected("too large (more than " + std::to_string(kMaxYamlBytes) + " bytes)");
    }
  }
  return text;
}

}  // namespace

std::expected<void, std::string> InitConfig() {
  auto home = homeDirectory();
  if (!home) return std::unexpected(home.error());
  Store& s = store();
  s = Store{};
  s.path = *home + "/.kesu-cli.yaml";
  int fd = ::open(s.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return {};
    s.fileExists = true;
    s.unusableReason = std::strerror(errno);
    return {};
  }
  s.fileExists = true;
  auto text = readConfigFile(fd);
  ::close(fd);
  if (!text) {
    s.unusableReason = text.error();
    return {};
  }
  auto parsed = ParseYaml(*text);
  if (!parsed) {
    s.unusableReason = parsed.error();
  } else if (parsed->kind == YamlNode::Kind::Mapping) {
    s.root = std::move(*parsed);
  } else if (parsed->kind != YamlNode::Kind::Null) {
    s.unusableReason = "not a mapping";
  }
  return {};
}

const std::string& ConfigPath() { return store().path; }

bool FileReadable() { return store().unusableReason.empty(); }

std::string GetString(const std::string& key) {
  const YamlNode* node = lookup(key);
  if (node == nullptr || node->kind != YamlNode::Kind::Scalar) return "";
  return node->text;
}

int64_t GetInt64(const std::string& key) {
  std::string text = GetString(key);
  int64_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return 0;
  return value;
}

void Set(const std::string& key, const std::string& value) { assign(key, value); }

std::string CurrentEnv() { return GetString("environment"); }

std::string GetEnvString(const std::string& env, const std::string& key) { return GetString(envKey(env, key)); }
int64_t GetEnvInt64(const std::string& env, const std::string& key) { return GetInt64(envKey(env, key)); }

void SetEnvValue(const std::string& env, const std::string& key, const std::string& value) {
  assign(envKey(env, key), value);
}

void SetEnvValueInt64(const std::string& env, const std::string& key, int64_t value) {
  assign(envKey(env, key), std::to_string(value), true);
}

bool CheckConfigExists(const std::string& env) {
  const YamlNode* node = lookup(env);
  return node != nullptr && node->kind != YamlNode::Kind::Null &&
         !(node->kind == YamlNode::Kind::Mapping && node->entries.empty());
}

std::expected<void, std::string> Save() { return writeStore(); }

std::expected<void, std::string> SetDefaultConfigEnv(const std::string& env) {
  for (const auto& entry : kDefaults) {
    if (lookup(envKey(env, entry.key)) == nullptr) assign(envKey(env, entry.key), entry.value, entry.number);
  }
  Store& s = store();
  if (!s.fileExists && !s.path.empty()) {
    // Create the file empty with owner-only permissions; the write fills it.
    int fd = ::open(s.path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
      ::close(fd);
      s.fileExists = true;
    } else {
      return writeFailure(std::strerror(errno));
    }
  }
  return writeStore();
}

std::expected<void, std::string> ResetConfigEnv(const std::string& env) {
  for (const auto& entry : kDefaults) assign(envKey(env, entry.key), entry.value, entry.number);
  return writeStore();
}

std::expected<void, std::string> EnvLogout(const std::string& env) {
  for (const char* key : {"accesstoken", "idtoken", "scope", "accesslevel", "userid"}) {
    assign(envKey(env, key), "");
  }
  assign(envKey(env, "accesstokenexpiry"), "0", true);
  assign(envKey(env, "idtokenexpiry"), "0", true);
  return writeStore();
}

std::optional<std::string> EnvironmentService() {
  std::string value = GetString("environmentservice");
  if (value.empty()) return std::nullopt;
  return value;
}

std::optional<std::string> LogBroker(const std::string& environment) {
  std::string value = GetString("logbrokers." + environment);
  if (value.empty()) return std::nullopt;
  return value;
}

void ResetStoreForTesting() { store() = Store{}; }

}  // namespace kesu::config
