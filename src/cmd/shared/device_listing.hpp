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

// A listing reads at most this many pages: a hub whose every page brings new
// devices cannot keep it going for ever.
inline constexpr int kMaxListingPages = 200;

// Every device of group `groupId`, in the hub's order, each once, up to the
// page limit (`cut`, when given, says whether it was reached).
// How a listing is read: the hub's contains filter on names (none when
// empty), and the most pages.
struct ListingOptions {
  std::string filter;
  int maxPages = kMaxListingPages;
};

std::expected<std::vector<DeviceLabel>, ListingError> GroupDevices(std::string_view groupId, bool* cut = nullptr,
                                                                   const ListingOptions& options = {});

// Every device of the current tenant that the hub lists, with its name.
std::expected<std::vector<DeviceLabel>, ListingError> TenantDevices(bool* cut = nullptr,
                                                                    const ListingOptions& options = {});

// The names of the tenant's devices: the fleet cache's when it holds them
// all and is fresh, else listed from the hub and stored there; the one place
// that decides where device names come from.
std::expected<std::vector<DeviceLabel>, ListingError> KnownDeviceNames(bool* cut = nullptr);

}  // namespace kesu::cmd::shared
