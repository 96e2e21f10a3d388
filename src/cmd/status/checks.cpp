// Every failure is described by the layer that met it, in its own plain
// words: the transport's for the hub and the identity provider, the broker
// client's for the log broker, the keyring's when the token cannot be read.
#include "cmd/status/checks.hpp"

#include "cmd/shared/log_source.hpp"
#include "config/config.hpp"
#include "config/tokens.hpp"
#include "hub/request.hpp"
#include "net/http.hpp"
#include "net/log_stream.hpp"

namespace kesu::cmd::status {
namespace {

using Clock = std::chrono::steady_clock;
using Outcome = CheckResult::Outcome;

std::chrono::milliseconds since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

CheckResult notChecked(std::string service, std::string why) {
  return {std::move(service), Outcome::NotChecked, {}, std::move(why)};
}

CheckResult checkHub(const std::string& env) {
  const std::string service = "Hub";
  if (config::Profile("serverurl").empty()) return notChecked(service, "no hub address: run kesu login");
  if (auto token = config::LoadAccessToken(env); !token) return {service, Outcome::Failed, {}, token.error()};
  const auto start = Clock::now();
  auto answer = hub::Request({.method = "GET", .path = "/api/devices?index=1&pageSize=1"});
  const auto took = since(start);
  if (!answer) return {service, Outcome::Failed, took, answer.error().Message()};
  if (answer->status != 200) return {service, Outcome::Failed, took, "answered " + answer->statusLine};
  return {service, Outcome::Reached, took, ""};
}

CheckResult checkIdentityProvider() {
  const std::string service = "Identity provider";
  const std::string host = config::Profile("authdomain");
  if (host.empty()) return notChecked(service, "no identity provider: run kesu login");
  const auto start = Clock::now();
  auto connected =
      hub::Request({.method = std::string(net::kConnectOnly), .address = "https://" + host + "/", .headers = 0});
  const auto took = since(start);
  if (!connected) return {service, Outcome::Failed, took, connected.error().Message()};
  return {service, Outcome::Reached, took, ""};
}

CheckResult checkLogBroker(const std::string& env) {
  const std::string service = "Log broker";
  if (auto token = config::LoadAccessToken(env); !token) return {service, Outcome::Failed, {}, token.error()};
  const std::string address = shared::LogBrokerAddress(env);
  const auto start = Clock::now();
  auto stream = net::ConnectLogStream(address, config::KnownToken(env, "accesstoken"), {});
  const auto took = since(start);
  if (!stream) return {service, Outcome::Failed, took, address + ": " + stream.error()};
  stream->reset();  // closed at once: nothing is subscribed to
  return {service, Outcome::Reached, took, ""};
}

}  // namespace

std::vector<CheckResult> RunChecks(bool accessTokenValid) {
  const std::string env = config::CurrentEnv();
  constexpr const char* kNoLogin = "no valid access token: run kesu login";
  std::vector<CheckResult> results;
  results.push_back(accessTokenValid ? checkHub(env) : notChecked("Hub", kNoLogin));
  results.push_back(checkIdentityProvider());
  results.push_back(accessTokenValid ? checkLogBroker(env) : notChecked("Log broker", kNoLogin));
  return results;
}

std::string LineOf(const CheckResult& result) {
  switch (result.outcome) {
    case Outcome::Reached:
      return result.service + ": reached in " + std::to_string(result.took.count()) + " ms";
    case Outcome::Failed:
      return result.service + ": " + result.why;
    case Outcome::NotChecked:
      break;
  }
  return result.service + ": not checked (" + result.why + ")";
}

}  // namespace kesu::cmd::status
