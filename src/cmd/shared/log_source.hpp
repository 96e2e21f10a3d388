// Where the logs of devices come from: the log broker of an environment and
// the subjects that follow a set of devices on it. Shared by every command
// that follows device logs, so that all of them connect and subscribe alike.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kesu::cmd::shared {

// The broker of `environment`: the configuration's `logbrokers` entry, else
// the built-in broker of production or development, else the local one.
std::string LogBrokerAddress(const std::string& environment);

// Past this many devices, one subscription each would cost the client a
// thread per device: the tenant's wildcard is followed instead.
inline constexpr size_t kMostDeviceSubscriptions = 16;

struct DeviceLogSubjects {
  std::vector<std::string> subjects;
  bool filtered = false;  // the tenant's wildcard: messages of other devices are to be left out
};

// The subjects that follow the devices `ids` of tenant `tenantId`: one each
// up to kMostDeviceSubscriptions, else "<tenantId>.*".
DeviceLogSubjects SubjectsForDevices(const std::string& tenantId, const std::vector<std::string>& ids);

// The device a message's subject names, "<tenantId>.<device>"; nullopt for a
// subject of another tenant.
std::optional<std::string_view> DeviceOfSubject(std::string_view subject, std::string_view tenantId);

}  // namespace kesu::cmd::shared
