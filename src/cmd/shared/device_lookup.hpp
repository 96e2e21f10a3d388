// The device lookups of the hub: by name and by identifier. User-typed names
// and identifiers are escaped, so they cannot change the endpoint or add
// query parameters.
#pragma once

#include <expected>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "cmd/shared/device_selection.hpp"
#include "hub/request.hpp"

namespace kesu::cmd::shared {

// "/api/devices/name?device_name=<name as a query component>"
std::string DeviceByNamePath(std::string_view name);
// "/api/devices/<id as a path segment>"; sub-resources are appended to it.
std::string DeviceByIdPath(std::string_view id);

// Sends "GET" for the chosen device (by name or by identifier) with `headers`;
// the answer, whatever its status, is a value. With `bodySink`, the body goes
// there as it arrives (see net::HttpRequest).
std::expected<net::HttpResponse, hub::RequestError> LookupDevice(
    const DeviceChoice& choice, hub::HeaderSet headers = hub::kHubHeaderSet,
    std::function<void(std::string_view piece)> bodySink = nullptr);

// The identifier of the device called `name`, asked through CallKesuHub (whose lines go to `out`);
// nullopt when the hub did not answer 200 with a device record that has one.
std::optional<std::string> DeviceIdByName(std::ostream& out, std::string_view name);

}  // namespace kesu::cmd::shared
