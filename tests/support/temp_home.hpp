// A fresh home directory for one test, removed at the end, with helpers for
// its configuration file `.kesu-cli.yaml`: write raw text, write a logged-in
// profile in one call, read values back by dotted path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace kesu::test {

// The profile of a user who has logged in. Every field is written under the
// environment's name; the defaults describe a tenant-scoped Admin session.
struct LoggedInProfile {
  std::string environment = "production";
  std::string serverUrl;  // usually FakeHub::Url()
  std::string authDomain;
  std::string authClientId = "test-client-id";
  std::string accessToken = "test-access-token";
  std::optional<int64_t> accessTokenExpiry;  // nullopt: an hour from now
  std::string idToken;
  int64_t idTokenExpiry = 0;
  std::string accountId = "0a0a0a0a-1b1b-2c2c-3d3d-4e4e4e4e4e4e";
  std::string tenantId = "7f7f7f7f-8e8e-9d9d-acac-bbbbbbbbbbbb";
  std::string accountName = "test-account";
  std::string tenantName = "test-tenant";
  std::string userId = "auth0|test-user";
  std::string deviceId;
  std::string deviceName;
  std::string scope = "tenant";
  std::string accessLevel = "Admin";

  // Optional top-level keys: the environment-details service address
  // (`environmentservice`) and log broker addresses (`logbrokers.<env>`).
  std::optional<std::string> environmentService;
  std::map<std::string, std::string> logBrokers;
  // `tokenstorage` (top level) and the profile's `tokenlocation`, when set.
  std::optional<std::string> tokenStorage;
  std::optional<std::string> tokenLocation;
};

class TempHome {
 public:
  TempHome() = default;

  const std::filesystem::path& Path() const { return dir_.Path(); }
  std::filesystem::path ConfigPath() const { return Path() / ".kesu-cli.yaml"; }

  bool ConfigExists() const;
  void WriteConfig(const std::string& yamlText) const;
  std::string ReadConfig() const;  // "" when there is no file
  void WriteLoggedIn(const LoggedInProfile& profile) const;

  // The scalar at a dotted path ("production.serverurl"), keys compared
  // exactly; nullopt when the file, the key or a scalar there is missing.
  std::optional<std::string> ConfigValue(const std::string& dottedPath) const;
  // The keys of the mapping at a dotted path ("" for the top level), in file order.
  std::vector<std::string> ConfigKeys(const std::string& dottedPath) const;

  // Writes a file under the home directory, creating parent directories.
  void WriteFile(const std::filesystem::path& relative, const std::string& bytes) const;

 private:
  TempDir dir_{"kesu-home-"};
};

}  // namespace kesu::test
