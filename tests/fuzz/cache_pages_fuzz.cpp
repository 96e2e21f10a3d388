// The fleet cache's readers of hub pages and name lists, and its entry
// files. Properties: a listing keeps within its bounds (item count, text
// lengths, no empty value); a name list is told apart as the record decoder
// tells it (for lists whose names the reader decodes); and the items of any
// page, stored as an entry, read back as they were, cut mark included; and
// any text as an entry file hands a TAB what Read reads, or nothing.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <vector>

#include "cache/fleet_cache.hpp"
#include "fuzz_support.hpp"
#include "hub/records.hpp"

namespace {

using kesu::cache::Listing;

void checkBounds(const std::optional<Listing>& listing) {
  if (!listing) return;
  kesu::fuzz::Check(listing->items.size() <= kesu::cache::kMaxEntryItems, "too many items");
  for (const auto& item : listing->items) {
    kesu::fuzz::Check(!item.value.empty(), "an empty value");
    kesu::fuzz::Check(item.value.size() <= kesu::cache::kMaxTextBytes, "a value past the bound");
    kesu::fuzz::Check(item.description.size() <= kesu::cache::kMaxTextBytes, "a description past the bound");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kesu;
  const std::string_view body = fuzz::AsText(data, size);
  const auto devices = cache::ItemsFromDevicePage(body);
  const auto groups = cache::ItemsFromGroupPage(body);
  const auto names = cache::ItemsFromNameList(body);
  checkBounds(devices);
  checkBounds(groups);
  checkBounds(names);
  // Short bodies: every name is decoded, so the verdict is the decoder's.
  if (size < cache::kMaxTextBytes) {
    const bool decodes = hub::DecodeJson<std::vector<std::string>>(body).has_value();
    fuzz::Check(names.has_value() == decodes, "a name list told apart otherwise than by the decoder");
  }

  const cache::FleetCache fleet(std::filesystem::path(fuzz::FuzzHome()) / "cache" / "kesu", "env", "tenant");
  std::filesystem::create_directories(fleet.Folder());
  std::ofstream(fleet.Folder() / "devices.json", std::ios::binary | std::ios::trunc)
      .write(body.data(), static_cast<std::streamsize>(body.size()));
  const auto read = fleet.Read(cache::Set::Devices);
  std::vector<cache::Item> visited;
  fleet.FetchEach(cache::Set::Devices, {}, std::chrono::milliseconds(0),
                  [&](std::string_view value, std::string_view description) {
                    visited.push_back({std::string(value), std::string(description)});
                  });
  fuzz::Check(visited == (read ? read->items : std::vector<cache::Item>{}), "a TAB reads other items than Read");
  if (read) checkBounds(Listing{read->items, read->cut});

  const std::optional<Listing>& page = devices ? devices : groups;
  if (!page) return 0;
  fleet.Store(cache::Set::Devices, page->items, {}, page->cut);
  const auto entry = fleet.Read(cache::Set::Devices);
  fuzz::Check(entry.has_value(), "a stored entry does not read back");
  fuzz::Check(entry->items == page->items, "a stored entry reads back other items");
  fuzz::Check(entry->cut == page->cut, "a stored entry loses its cut mark");
  fleet.Drop(cache::Set::Devices);
  return 0;
}
