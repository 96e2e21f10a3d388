// `kesu login`, for a reader who starts here: the pre-run step settles the
// environment, scope and role from the flags and the stored profile
// (SettleLoginOptions); the run step (RunLogin) makes sure the environment's
// profile exists and holds its endpoints, runs the device authorization when
// the identity token has expired (device_flow.hpp), then obtains the hub token
// for an account, a tenant or the operator's role (hub_token.hpp).
//
// Every step returns its outcome; a step that ends the login gives the line
// (or lines) to print, and RunLogin prints it. What a step shows while it runs
// (lists, prompts, the verification address) goes through the I/O object.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "cli/command.hpp"
#include "cli/io.hpp"
#include "config/config.hpp"

namespace kesu::cmd::login {

enum class Scope { Tenant, Account };

// What the pre-run step settles from its flags and the stored profile.
struct LoginOptions {
  std::string environment;  // "production", "development", or the stored name
  std::string kesuid;       // only meaningful with kesuadmin
  bool nobrowser = false;
  bool reset = false;
  bool kesuadmin = false;
  Scope scope = Scope::Tenant;
  std::string role;  // "Admin", "Editor", "Viewer", or "KesuAdmin" with kesuadmin
  // Named on the command line (--account, --tenant): chosen without a prompt.
  std::string account;
  std::string tenant;
  // The stored endpoints are used as they are; the environment details are not fetched.
  bool profileReady = false;
};

// The pre-run step on the login's flags: checks and defaults, in order.
// Resets the environment's profile when asked, even when a later check
// refuses; a failed write of the reset is printed on `err`.
std::expected<LoginOptions, cli::Refusal> SettleLoginOptions(const cli::FlagSet& flags, std::ostream& err);

// One environment's profile in the configuration store (not necessarily the
// current environment's).
struct EnvProfile {
  std::string env;

  std::string Get(const std::string& key) const { return config::GetEnvString(env, key); }
  int64_t GetInt(const std::string& key) const { return config::GetEnvInt64(env, key); }
  void Set(const std::string& key, const std::string& value) const { config::SetEnvValue(env, key, value); }
  void SetInt(const std::string& key, int64_t value) const { config::SetEnvValueInt64(env, key, value); }
  // Makes this environment the current one (in the store; Save writes it).
  void MakeCurrent() const { config::Set("environment", env); }
};

// What every step of the login works with.
struct LoginContext {
  const LoginOptions& options;
  EnvProfile profile;
  cli::Io& io;
  // Set by a step whose failure ends the process with status 1 (see Fail).
  bool* exitOne = nullptr;

  // Writes the store; a failed write is printed on standard error and the
  // login goes on, as with every other write of the store.
  void Save() const;
  // Ends the login with `lines` and exit status 1: a choice named on the
  // command line that matches nothing, or a keyring that cannot be used.
  std::unexpected<std::string> Fail(std::string lines) const;
  // The profile's identity token, from where it is kept.
  std::expected<std::string, std::string> IdToken() const;
  // Stores a token where the configuration says; the caller writes the file.
  std::expected<void, std::string> StoreToken(const std::string& key, const std::string& value) const;
};

// A step's outcome: the value, or the lines that end the login ("" when
// nothing more is to be printed).
template <typename T = void>
using Step = std::expected<T, std::string>;

// The environment-details service used when the configuration names none
// (top-level key `environmentservice`).
inline constexpr std::string_view kEnvironmentServiceAddress = "https://environments.kesu.io";

// Whether the device authorization must run first: the identity token has
// expired, or the keyring holding it has none.
std::expected<bool, std::string> NeedsDeviceAuthorization(const LoginContext& login);

// The run step: the whole login with settled options. 0 when the hub token
// was stored, else cli::kReportedFailure.
int RunLogin(LoginOptions options, cli::Io& io);

}  // namespace kesu::cmd::login
