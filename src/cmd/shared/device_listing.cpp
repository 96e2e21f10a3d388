// The listings take `index` as a page number starting at 1 and `pageSize`.
// A page is a JSON array of device records, or an object that holds that
// array as its first array member; the plain text "No devices found" is an
// empty page. Reading stops at a page shorter than asked for, at a page that
// brings no device not seen before (a hub that ignores the index), and at the
// page limit (a hub whose every page is new), so that no hub can keep us
// asking for ever.
#include "cmd/shared/device_listing.hpp"

#include <set>

#include "cache/fleet_cache.hpp"
#include "hub/answer_text.hpp"
#include "hub/escape.hpp"
#include "hub/records.hpp"
#include "hub/request.hpp"
#include "model/device_records.hpp"

namespace kesu::cmd::shared {

namespace {

constexpr int kPageSize = 100;

std::expected<std::vector<model::DeviceDetails>, std::string> decodePage(const std::string& body) {
  if (body == "No devices found") return std::vector<model::DeviceDetails>{};
  auto json = nlohmann::json::parse(body, nullptr, false);
  if (json.is_object()) {
    for (const auto& [key, value] : json.items()) {
      if (value.is_array()) return hub::DecodeJson<std::vector<model::DeviceDetails>>(value.dump());
    }
    return std::vector<model::DeviceDetails>{};
  }
  return hub::DecodeJson<std::vector<model::DeviceDetails>>(body);
}

// "filter=<escaped>&" ahead of the window, or nothing.
std::string filterQuery(std::string_view filter) {
  return filter.empty() ? std::string() : "filter=" + hub::QueryEscape(filter) + "&";
}

// `path` ends in "?" or "&", ready for the filter and the window.
std::expected<std::vector<DeviceLabel>, ListingError> listAll(std::string path, bool* cut,
                                                              const ListingOptions& options) {
  path += filterQuery(options.filter);
  std::vector<DeviceLabel> devices;
  std::set<std::string, std::less<>> seen;
  if (cut != nullptr) *cut = false;
  for (int page = 1;; ++page) {
    if (page > options.maxPages) {
      if (cut != nullptr) *cut = true;
      return devices;
    }
    auto answer =
        hub::Request({.path = path + "index=" + std::to_string(page) + "&pageSize=" + std::to_string(kPageSize)});
    if (!answer) return std::unexpected(ListingError{ListingError::Kind::NoAnswer, answer.error().Message()});
    if (answer->status == 404) return std::unexpected(ListingError{ListingError::Kind::NotFound, answer->statusLine});
    if (answer->status != 200) return std::unexpected(ListingError{ListingError::Kind::Status, answer->statusLine});
    if (answer->bodyError) {
      return std::unexpected(ListingError{ListingError::Kind::NoAnswer, hub::TrimErrorString(*answer->bodyError)});
    }
    auto records = decodePage(answer->body);
    if (!records) return std::unexpected(ListingError{ListingError::Kind::BadBody, records.error()});
    bool news = false;
    for (auto& record : *records) {
      if (record.Id.empty() || !seen.insert(record.Id).second) continue;
      devices.push_back({std::move(record.Id), std::move(record.Name)});
      news = true;
    }
    if (records->size() < kPageSize || !news) return devices;
  }
}

}  // namespace

std::expected<std::vector<DeviceLabel>, ListingError> GroupDevices(std::string_view groupId, bool* cut,
                                                                   const ListingOptions& options) {
  return listAll("/api/groups/" + hub::PathEscape(groupId) + "/devices?", cut, options);
}

std::expected<std::vector<DeviceLabel>, ListingError> TenantDevices(bool* cut, const ListingOptions& options) {
  return listAll("/api/devices?", cut, options);
}

std::expected<std::vector<DeviceLabel>, ListingError> KnownDeviceNames(bool* cut) {
  if (cut != nullptr) *cut = false;
  auto fleet = cache::FleetCache::ForCurrentProfile();
  if (fleet) {
    // A fresh entry that holds the whole fleet: no listing is sent.
    if (auto entry = fleet->Read(cache::Set::Devices); entry && entry->Fresh() && !entry->cut) {
      std::vector<DeviceLabel> devices;
      devices.reserve(entry->items.size());
      for (auto& item : entry->items) devices.push_back({std::move(item.value), std::move(item.description)});
      return devices;
    }
  }
  bool listingCut = false;
  auto devices = TenantDevices(&listingCut);
  if (cut != nullptr) *cut = listingCut;
  if (devices && fleet) {
    std::vector<cache::Item> items;
    items.reserve(devices->size());
    for (const auto& device : *devices) items.push_back({device.id, device.name});
    fleet->Store(cache::Set::Devices, items, {}, listingCut);
  }
  return devices;
}

}  // namespace kesu::cmd::shared
