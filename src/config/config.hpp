// The configuration store: the one process-wide copy of ~/.kesu-cli.yaml.
// Keys are dotted paths matched without regard to letter case and written in
// lower case; values keep their case. Read once at start, written back whole.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>

namespace kesu::config {

// The profile keys, in the order they are documented.
inline constexpr const char* kProfileKeys[] = {"serverurl",         "authdomain",  "authclientid",  "accesstoken",
                                               "accesstokenexpiry", "idtoken",     "idtokenexpiry", "accountid",
                                               "tenantid",          "accountname", "tenantname",    "userid",
                                               "deviceid",          "devicename",  "scope",         "accesslevel"};

// Reads the file from the home directory into the store. An error text only
// when the home directory cannot be determined; a missing or unparseable file
// leaves the store empty.
std::expected<void, std::string> InitConfig();

// Path of the configuration file in the home directory ("" before InitConfig).
const std::string& ConfigPath();

// Whether the file found at start was read (true when there was none): a
// file that could not be read is never written.
bool FileReadable();

std::string GetString(const std::string& key);
int64_t GetInt64(const std::string& key);
void Set(const std::string& key, const std::string& value);

// Name of the current environment (the top-level key `environment`).
std::string CurrentEnv();

std::string GetEnvString(const std::string& env, const std::string& key);
int64_t GetEnvInt64(const std::string& env, const std::string& key);
void SetEnvValue(const std::string& env, const std::string& key, const std::string& value);
void SetEnvValueInt64(const std::string& env, const std::string& key, int64_t value);

// Shorthands for the current environment's profile.
inline std::string Profile(const std::string& key) { return GetEnvString(CurrentEnv(), key); }
inline int64_t ProfileInt(const std::string& key) { return GetEnvInt64(CurrentEnv(), key); }

bool CheckConfigExists(const std::string& env);

// Writes the whole store to the file found at start or created since; nothing
// when there is none. A failed write gives the line to print on standard
// error ("Error writing configuration file <path>: <reason>", or why a file
// that could not be read at start is left alone; that refusal is given once
// a run, and later writes fail with an empty line). The other three change
// the store and then write it the same way.
std::expected<void, std::string> Save();
std::expected<void, std::string> SetDefaultConfigEnv(const std::string& env);
std::expected<void, std::string> ResetConfigEnv(const std::string& env);
std::expected<void, std::string> EnvLogout(const std::string& env);

// Optional overrides of built-in addresses.
std::optional<std::string> EnvironmentService();                       // `environmentservice`
std::optional<std::string> LogBroker(const std::string& environment);  // `logbrokers.<env>`

// Drops everything in the store (tests only).
void ResetStoreForTesting();

}  // namespace kesu::config
