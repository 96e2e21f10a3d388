// The devices of the tenant or of one group, read from the hub's device
// listings page by page until the last, and the names of the tenant's devices
// for showing them in place of identifiers: the one listing routine of the
// commands that act on a fleet.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace kesu::cmd::shared {

// A device as listed: its identifier and its name (empty when unknown).
struct DeviceLabel {
  std::string id;
  std::string name;
};

struct ListingError {
  enum class Kind { NoAnswer, NotFound, Status, BadBody };
  Kind kind = Kind::NoAnswer;
  std::string text;  // the request's error line, the status line or the reader's error
};

// Every device of group `groupId`, in the hub's order, each once; with a
// `filter`, those whose names contain it (the hub's filter).
std::expected<std::vector<DeviceLabel>, ListingError> GroupDevices(std::string_view groupId,
                                                                   std::string_view filter = {});

// Every device of the current tenant that the hub lists, with its name.
std::expected<std::vector<DeviceLabel>, ListingError> TenantDevices(std::string_view filter = {});

// The names of the tenant's devices, fresh from the hub at the start of a
// command; the one place that decides where device names come from.
std::expected<std::vector<DeviceLabel>, ListingError> KnownDeviceNames();

}  // namespace kesu::cmd::shared
