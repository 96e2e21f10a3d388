// `kesu status --check`: each service of the current environment asked once.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace kesu::cmd::status {

struct CheckResult {
  enum class Outcome { Reached, Failed, NotChecked };
  std::string service;  // "Hub", "Identity provider", "Log broker"
  Outcome outcome = Outcome::NotChecked;
  std::chrono::milliseconds took{0};
  std::string why;  // the failure's text, or why it was not checked
};

// The hub (a one-device listing with the hub header set), the identity
// provider's host (a TLS connection, no request) and the log broker (connect
// and close with the access token). Without a valid access token only the
// identity provider is asked.
std::vector<CheckResult> RunChecks(bool accessTokenValid);

// "Hub: reached in 85 ms", "Hub: <why>", "Hub: not checked (<why>)".
std::string LineOf(const CheckResult& result);

}  // namespace kesu::cmd::status
