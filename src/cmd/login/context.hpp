// What every step of the login works with: the settled options, the profile
// of the environment being logged into (not necessarily the current one),
// and the edges of the process it meets.
#pragma once

#include <cstdint>
#include <string>

#include "cmd/login/browser.hpp"
#include "cmd/login/clock.hpp"
#include "cmd/login/line_reader.hpp"
#include "cmd/login/options.hpp"
#include "config/config.hpp"

namespace kesu::cmd::login {

// One environment's profile in the configuration store.
struct EnvProfile {
  std::string env;

  std::string Get(const std::string& key) const { return config::GetEnvString(env, key); }
  int64_t GetInt(const std::string& key) const { return config::GetEnvInt64(env, key); }
  void Set(const std::string& key, const std::string& value) const { config::SetEnvValue(env, key, value); }
  void SetInt(const std::string& key, int64_t value) const { config::SetEnvValueInt64(env, key, value); }
  // Makes this environment the current one (in the store; Save writes it).
  void MakeCurrent() const { config::Set("environment", env); }
};

struct LoginIo {
  Clock& clock;
  LineReader& input;
  BrowserOpener& browser;
};

struct LoginContext {
  const LoginOptions& options;
  EnvProfile profile;
  LoginIo io;
};

}  // namespace kesu::cmd::login
