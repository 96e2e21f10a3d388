#include "cmd/shared/log_source.hpp"

#include "config/config.hpp"

namespace kesu::cmd::shared {

namespace {

struct Broker {
  const char* environment;
  const char* address;
};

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

DeviceLogSubjects SubjectsForDevices(const std::string& tenantId, const std::vector<std::string>& ids) {
  DeviceLogSubjects plan;
  if (ids.size() > kMostDeviceSubscriptions) {
    plan.subjects.push_back(tenantId + ".*");
    plan.filtered = true;
    return plan;
  }
  for (const auto& id : ids) plan.subjects.push_back(tenantId + "." + id);
  return plan;
}

std::optional<std::string_view> DeviceOfSubject(std::string_view subject, std::string_view tenantId) {
  if (!subject.starts_with(tenantId) || subject.substr(tenantId.size(), 1) != ".") return std::nullopt;
  return subject.substr(tenantId.size() + 1);
}

}  // namespace kesu::cmd::shared
