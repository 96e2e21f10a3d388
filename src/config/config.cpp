#include "config/config.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

#include <yaml-cpp/yaml.h>

namespace kesu::config {

namespace {

// The whole store lives here; keys are already lower case.
struct Store {
  YAML::Node root = YAML::Node(YAML::NodeType::Map);
  std::string path;
  bool fileExists = false;
  // Set when the file exists but could not be read or parsed: writing would
  // destroy what the user has, so every write is refused instead.
  std::string unusableReason;
};

Store& store() {
  static Store instance;
  return instance;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::vector<std::string> splitPath(const std::string& key) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(lower(key));
  while (std::getline(in, part, '.')) parts.push_back(part);
  return parts;
}

// Copies `from` with every mapping key lower-cased; keys that differ only in
// case are merged, the later one winning.
YAML::Node normalised(const YAML::Node& from) {
  if (!from.IsMap()) return YAML::Clone(from);
  YAML::Node out(YAML::NodeType::Map);
  for (const auto& entry : from) {
    std::string key = lower(entry.first.as<std::string>());
    YAML::Node value = normalised(entry.second);
    if (value.IsMap() && out[key] && out[key].IsMap()) {
      for (const auto& inner : value) out[key][inner.first.as<std::string>()] = inner.second;
    } else {
      out[key] = value;
    }
  }
  return out;
}

// The node at `key`, or an undefined node.
YAML::Node lookup(const std::string& key) {
  // Read through const nodes: a non-const operator[] would add the key.
  YAML::Node node = store().root;
  for (const auto& part : splitPath(key)) {
    if (!node.IsMap()) return YAML::Node(YAML::NodeType::Undefined);
    const YAML::Node& current = node;
    YAML::Node next = current[part];
    if (!next.IsDefined()) return YAML::Node(YAML::NodeType::Undefined);
    node.reset(next);
  }
  return node;
}

void assign(const std::string& key, const std::string& value) {
  auto parts = splitPath(key);
  if (parts.empty()) return;
  YAML::Node node = store().root;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    YAML::Node next = node[parts[i]];
    if (!next.IsMap()) {
      node[parts[i]] = YAML::Node(YAML::NodeType::Map);
      next.reset(node[parts[i]]);
    }
    node.reset(next);
  }
  node[parts.back()] = value;
}

std::string envKey(const std::string& env, const std::string& key) { return env + "." + key; }

struct ProfileDefault {
  const char* key;
  const char* value;
};

constexpr ProfileDefault kDefaults[] = {
    {"serverurl", ""},   {"authdomain", ""}, {"authclientid", ""}, {"accesstoken", ""},
    {"accesstokenexpiry", "0"}, {"idtoken", ""}, {"idtokenexpiry", "0"}, {"accountid", ""},
    {"tenantid", ""},    {"accountname", ""}, {"tenantname", ""},  {"userid", ""},
    {"deviceid", ""},    {"devicename", ""}, {"scope", "tenant"},  {"accesslevel", "viewer"}};

std::expected<std::string, std::string> homeDirectory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return std::string(home);
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return std::string(entry->pw_dir);
  }
  return std::unexpected(std::string("$HOME is not defined"));
}

void reportWriteFailure(const std::string& why) {
  std::cerr << "Error writing configuration file " << store().path << ": " << why << std::endl;
}

// Writes to a temporary file beside the target, then renames it over the
// target, so that a crash never leaves a truncated configuration behind.
bool writeAtomically(const std::string& path, const std::string& content) {
  std::string dir = ".";
  if (auto slash = path.rfind('/'); slash != std::string::npos) dir = path.substr(0, slash);
  std::string pattern = dir + "/.kesu-cli.yaml.XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = mkstemp(name.data());  // created with mode 0600
  if (fd < 0) {
    reportWriteFailure(std::strerror(errno));
    return false;
  }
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
  if (::close(fd) != 0 && ok) {
    ok = false;
    savedErrno = errno;
  }
  if (ok && std::rename(name.data(), path.c_str()) != 0) {
    ok = false;
    savedErrno = errno;
  }
  if (!ok) {
    ::unlink(name.data());
    reportWriteFailure(std::strerror(savedErrno));
  }
  return ok;
}

// Writes the tree as yaml-cpp would, except that a text ending in a carriage
// return is double-quoted: written plain, the reader takes the CR for part of
// the line end and the value would read back without it.
void emitNode(YAML::Emitter& out, const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Map:
      if (node.Style() == YAML::EmitterStyle::Flow) out << YAML::Flow;
      out << YAML::BeginMap;
      for (const auto& entry : node) {
        out << YAML::Key;
        emitNode(out, entry.first);
        out << YAML::Value;
        emitNode(out, entry.second);
      }
      out << YAML::EndMap;
      return;
    case YAML::NodeType::Sequence:
      if (node.Style() == YAML::EmitterStyle::Flow) out << YAML::Flow;
      out << YAML::BeginSeq;
      for (const auto& item : node) emitNode(out, item);
      out << YAML::EndSeq;
      return;
    case YAML::NodeType::Scalar:
      if (node.Scalar().ends_with('\r')) {
        out << YAML::DoubleQuoted << node.Scalar();
        return;
      }
      out << node;
      return;
    default:
      out << node;
  }
}

void writeStore() {
  Store& s = store();
  if (!s.fileExists) return;
  if (!s.unusableReason.empty()) {
    std::cerr << "Not writing configuration file " << s.path << ": it could not be read at start ("
              << s.unusableReason << "); repair or remove it" << std::endl;
    return;
  }
  YAML::Emitter out;
  emitNode(out, s.root);
  writeAtomically(s.path, std::string(out.c_str()) + "\n");
}

}  // namespace

std::expected<void, std::string> InitConfig() {
  auto home = homeDirectory();
  if (!home) return std::unexpected(home.error());
  Store& s = store();
  s = Store{};
  s.path = *home + "/.kesu-cli.yaml";
  struct stat info {};
  if (::stat(s.path.c_str(), &info) != 0) return {};
  s.fileExists = true;
  std::ifstream in(s.path, std::ios::binary);
  if (!in) {
    s.unusableReason = std::strerror(errno);
    return {};
  }
  std::stringstream text;
  text << in.rdbuf();
  try {
    YAML::Node parsed = YAML::Load(text.str());
    if (parsed.IsMap()) {
      s.root = normalised(parsed);
    } else if (!parsed.IsNull()) {
      s.unusableReason = "not a mapping";
    }
  } catch (const YAML::Exception& error) {
    s.unusableReason = error.what();
  }
  return {};
}

const std::string& ConfigPath() { return store().path; }

std::string GetString(const std::string& key) {
  YAML::Node node = lookup(key);
  if (!node.IsScalar()) return "";
  return node.Scalar();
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
  assign(envKey(env, key), std::to_string(value));
}

bool CheckConfigExists(const std::string& env) {
  YAML::Node node = lookup(env);
  return node.IsDefined() && !node.IsNull() && !(node.IsMap() && node.size() == 0);
}

void Save() { writeStore(); }

void SetDefaultConfigEnv(const std::string& env) {
  for (const auto& entry : kDefaults) {
    if (!lookup(envKey(env, entry.key)).IsDefined()) assign(envKey(env, entry.key), entry.value);
  }
  Store& s = store();
  if (!s.fileExists && !s.path.empty()) {
    // Create the file empty with owner-only permissions; the write fills it.
    int fd = ::open(s.path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
      ::close(fd);
      s.fileExists = true;
    } else {
      reportWriteFailure(std::strerror(errno));
      return;
    }
  }
  writeStore();
}

void ResetConfigEnv(const std::string& env) {
  for (const auto& entry : kDefaults) assign(envKey(env, entry.key), entry.value);
  writeStore();
}

void EnvLogout(const std::string& env) {
  for (const char* key : {"accesstoken", "idtoken", "scope", "accesslevel", "userid"}) {
    assign(envKey(env, key), "");
  }
  assign(envKey(env, "accesstokenexpiry"), "0");
  assign(envKey(env, "idtokenexpiry"), "0");
  writeStore();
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
