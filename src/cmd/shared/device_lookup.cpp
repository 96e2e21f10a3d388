#include "cmd/shared/device_lookup.hpp"

#include "config/config.hpp"
#include "hub/call_kesu_hub.hpp"
#include "hub/escape.hpp"
#include "hub/records.hpp"
#include "model/device_records.hpp"

namespace kesu::cmd::shared {

std::string DeviceByNamePath(std::string_view name) {
  return "/api/devices/name?device_name=" + hub::QueryEscape(name);
}

std::string DeviceByIdPath(std::string_view id) { return "/api/devices/" + hub::PathEscape(id); }

std::expected<net::HttpResponse, hub::RequestError> LookupDevice(const DeviceChoice& choice, hub::HeaderSet headers,
                                                                 std::function<void(std::string_view)> bodySink) {
  const std::string path =
      choice.by == DeviceChoice::By::Name ? DeviceByNamePath(choice.value) : DeviceByIdPath(choice.value);
  return hub::Request({.method = "GET", .path = path, .headers = headers, .bodySink = std::move(bodySink)});
}

std::optional<std::string> DeviceIdByName(std::ostream& out, std::string_view name) {
  // CallKesuHub has already printed its own line when nothing came back; an
  // answer that is not 200 (a 404 with an error body, say) is no device either.
  const hub::HubAnswer answer =
      hub::CallKesuHub(out, config::Profile("serverurl") + DeviceByNamePath(name), hub::HttpVerb::Get, true);
  if (answer.status.code != 200 || answer.body.empty()) return std::nullopt;
  auto details = hub::DecodeJson<model::DeviceDetails>(answer.body);
  if (!details || details->Id.empty()) return std::nullopt;
  return details->Id;
}

}  // namespace kesu::cmd::shared
