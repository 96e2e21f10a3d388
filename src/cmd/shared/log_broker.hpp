// The log broker of an environment, for `show logs` and `status --check`.
#pragma once

#include <string>

namespace kesu::cmd::shared {

// The configuration's `logbrokers.<environment>`, else the built-in broker of
// "production" or "development", else a broker on this machine.
std::string LogBrokerAddress(const std::string& environment);

}  // namespace kesu::cmd::shared
