#include "cmd/shared/log_broker.hpp"

#include "config/config.hpp"

namespace kesu::cmd::shared {
namespace {

struct Broker {
  const char* environment;
  const char* address;
};

// Built-in log brokers, matched exactly.
constexpr Broker kBrokers[] = {
    {"production", "tls://logs.kesu.io"},
    {"development", "tls://logs.dev.kesu.io"},
};
constexpr const char* kLocalBroker = "nats://localhost:4222";

}  // namespace

std::string LogBrokerAddress(const std::string& environment) {
  if (auto configured = config::LogBroker(environment)) return *configured;
  for (const auto& broker : kBrokers) {
    if (environment == broker.environment) return broker.address;
  }
  return kLocalBroker;
}

}  // namespace kesu::cmd::shared
