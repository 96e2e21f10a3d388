// Reading hub pages into bounded listings without building a tree: the body
// is checked whole by the syntax checker, then walked in place, and each
// record is decoded on its own span, so that a page costs its body and the
// listing it yields (at most kMaxEntryItems short items), whatever it holds.
#include <string>

#include "cache/bounds.hpp"
#include "cache/fleet_cache.hpp"
#include "hub/records.hpp"
#include "model/device_records.hpp"

namespace kesu::cache {
namespace {

namespace json = hub::records_detail;

bool pastDeadline(const Deadline& deadline) { return deadline && std::chrono::steady_clock::now() >= *deadline; }

// The records of a page: the array itself, or the array member of an object
// whose key comes first (the later of equal keys, as a reader keeps it).
std::optional<json::Value> recordArray(json::Value page) {
  if (page.front() == '[') return page;
  if (page.front() != '{') return std::nullopt;
  std::optional<json::Value> found;
  std::string foundKey;
  auto each = [&](const std::string& key, json::Value value) -> json::Result {
    if (value.front() == '[' && (!found || key <= foundKey)) {
      found = value;
      foundKey = key;
    }
    return {};
  };
  if (!json::ForEachMember(page, each)) return std::nullopt;
  return found;
}

template <class Record>
std::optional<Listing> itemsFromPage(std::string_view body, const Deadline& deadline, std::string Record::*id,
                                     std::string Record::*name) {
  auto top = json::TopValue(body);
  if (!top) return std::nullopt;
  const auto records = recordArray(*top);
  if (!records) return std::nullopt;
  Listing listing;
  // An element that is not a record, or a record that does not decode, is
  // skipped; a full listing or the deadline ends the walk (as an error, the
  // one way out of ForEachElement).
  auto each = [&](json::Value element) -> json::Result {
    if (pastDeadline(deadline)) {
      listing.cut = true;
      return std::unexpected(std::string());
    }
    if (element.front() != '{') return {};
    Record record;
    if (!json::Read(element, record, "")) return {};
    if (!listing.Add(std::move(record.*id), std::move(record.*name))) return std::unexpected(std::string());
    return {};
  };
  (void)json::ForEachElement(*records, each);
  return listing;
}

}  // namespace

bool Listing::Add(std::string value, std::string description) {
  if (value.empty()) return true;
  if (items.size() >= kMaxEntryItems) {
    cut = true;
    return false;
  }
  if (value.size() > kMaxTextBytes) {
    cut = true;
    return true;
  }
  if (description.size() > kMaxTextBytes) {
    cut = true;
    description.resize(KeptLength(description));
    description += kCutMark;
  }
  items.push_back({std::move(value), std::move(description)});
  return true;
}

std::optional<Listing> ItemsFromDevicePage(std::string_view body, Deadline deadline) {
  if (body == "No devices found" || body.empty()) return Listing{};
  return itemsFromPage<model::DeviceDetails>(body, deadline, &model::DeviceDetails::Id, &model::DeviceDetails::Name);
}

std::optional<Listing> ItemsFromGroupPage(std::string_view body, Deadline deadline) {
  return itemsFromPage<model::GroupObject>(body, deadline, &model::GroupObject::Id, &model::GroupObject::Name);
}

std::optional<Listing> ItemsFromNameList(std::string_view body, Deadline deadline) {
  auto top = json::TopValue(body);
  if (!top || top->front() != '[') return std::nullopt;
  Listing listing;
  bool names = true;
  // Every element is checked, so that a body that is not a list of names is
  // told apart however long the listing; only the kept names are decoded.
  auto each = [&](json::Value element) -> json::Result {
    if (json::IsNull(element)) return {};
    if (element.front() != '"') {
      names = false;
      return std::unexpected(std::string());
    }
    if (listing.items.size() >= kMaxEntryItems || element.size() > kMaxTextBytes * 6 + 2) {
      listing.cut = true;
      return {};
    }
    if (pastDeadline(deadline)) {
      listing.cut = true;
      return {};
    }
    auto name = json::StringValue(element);
    if (!name) {
      names = false;
      return std::unexpected(std::move(name.error()));
    }
    listing.Add(std::move(*name), "");
    return {};
  };
  (void)json::ForEachElement(*top, each);
  if (!names) return std::nullopt;
  return listing;
}

}  // namespace kesu::cache
