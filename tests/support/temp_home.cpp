/*
 * Reads and writes the configuration file in a test's home directory, as raw text or through
 * yaml-cpp. Writing ends in WriteFile, whether the text comes from the caller or is built from a
 * profile; lookups by dotted path go through nodeAt, which parses the file afresh on each call and
 * so sees what has been written since. To those lookups a missing or malformed file looks like a
 * missing key, not an error.
 */
#include "support/temp_home.hpp"

#include <yaml-cpp/yaml.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kesu::test {
namespace {

int64_t anHourFromNow() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count() + 3600;
}

// The node at `dottedPath`, or an undefined node; keys compared exactly.
YAML::Node nodeAt(const std::filesystem::path& file, const std::string& dottedPath) {
  YAML::Node node;
  try {
    node.reset(YAML::LoadFile(file.string()));
  } catch (const YAML::Exception&) {
    return YAML::Node(YAML::NodeType::Undefined);
  }
  std::stringstream path(dottedPath);
  std::string key;
  // For "production.serverurl" the first pass moves to the mapping under production, the second to
  // its serverurl entry. An empty path skips the loop and yields the root; a key that itself
  // contains a dot cannot be reached.
  while (!dottedPath.empty() && std::getline(path, key, '.')) {
    if (!node.IsMap()) return YAML::Node(YAML::NodeType::Undefined);
    YAML::Node child(YAML::NodeType::Undefined);
    for (const auto& entry : node) {
      if (entry.first.IsScalar() && entry.first.Scalar() == key) child.reset(entry.second);
    }
    // reset points the handle at another node, where plain assignment would overwrite the content
    // of the node it refers to.
    node.reset(child);
  }
  return node;
}

}  // namespace

bool TempHome::ConfigExists() const { return std::filesystem::exists(ConfigPath()); }

void TempHome::WriteConfig(const std::string& yamlText) const { WriteFile(".kesu-cli.yaml", yamlText); }

std::string TempHome::ReadConfig() const {
  std::ifstream in(ConfigPath(), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void TempHome::WriteLoggedIn(const LoggedInProfile& p) const {
  YAML::Emitter out;
  out << YAML::BeginMap << YAML::Key << "environment" << YAML::Value << p.environment;
  out << YAML::Key << p.environment << YAML::Value << YAML::BeginMap;
  // The quotes keep a value such as "123" or "true" a string for a YAML reader; number writes its
  // value plain.
  auto text = [&](const char* key, const std::string& value) {
    out << YAML::Key << key << YAML::Value << YAML::DoubleQuoted << value;
  };
  auto number = [&](const char* key, int64_t value) { out << YAML::Key << key << YAML::Value << value; };
  text("serverurl", p.serverUrl);
  text("authdomain", p.authDomain);
  text("authclientid", p.authClientId);
  text("accesstoken", p.accessToken);
  number("accesstokenexpiry", p.accessTokenExpiry.value_or(anHourFromNow()));
  text("idtoken", p.idToken);
  number("idtokenexpiry", p.idTokenExpiry);
  text("accountid", p.accountId);
  text("tenantid", p.tenantId);
  text("accountname", p.accountName);
  text("tenantname", p.tenantName);
  text("userid", p.userId);
  text("deviceid", p.deviceId);
  text("devicename", p.deviceName);
  text("scope", p.scope);
  text("accesslevel", p.accessLevel);
  if (p.tokenLocation) text("tokenlocation", *p.tokenLocation);
  // Ends the environment's own mapping. What follows belongs to the top level, so tokenlocation
  // has to be emitted before this point and tokenstorage after it.
  out << YAML::EndMap;
  if (p.tokenStorage) text("tokenstorage", *p.tokenStorage);
  if (p.environmentService) text("environmentservice", *p.environmentService);
  if (!p.logBrokers.empty()) {
    out << YAML::Key << "logbrokers" << YAML::Value << YAML::BeginMap;
    for (const auto& [environment, url] : p.logBrokers) text(environment.c_str(), url);
    out << YAML::EndMap;
  }
  out << YAML::EndMap;
  if (!out.good()) throw std::runtime_error("cannot write the profile: " + out.GetLastError());
  WriteConfig(std::string(out.c_str()) + "\n");
}

std::optional<std::string> TempHome::ConfigValue(const std::string& dottedPath) const {
  YAML::Node node = nodeAt(ConfigPath(), dottedPath);
  // A mapping, a sequence or a null at the path gives nullopt too.
  if (!node.IsDefined() || !node.IsScalar()) return std::nullopt;
  return node.Scalar();
}

std::vector<std::string> TempHome::ConfigKeys(const std::string& dottedPath) const {
  std::vector<std::string> keys;
  YAML::Node node = nodeAt(ConfigPath(), dottedPath);
  if (node.IsDefined() && node.IsMap()) {
    for (const auto& entry : node) keys.push_back(entry.first.Scalar());
  }
  return keys;
}

void TempHome::WriteFile(const std::filesystem::path& relative, const std::string& bytes) const {
  // The argument must not be an absolute path: operator/ would then drop the home directory and
  // yield that path alone.
  std::filesystem::path target = Path() / relative;
  std::filesystem::create_directories(target.parent_path());
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + target.string());
}

}  // namespace kesu::test
