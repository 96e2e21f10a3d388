#include "cmd/shared/fleet_values.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>

#include "auth/auth.hpp"
#include "cache/fleet_cache.hpp"
#include "image/image_name.hpp"
#include "image/image_store.hpp"

namespace kesu::cmd::shared {
namespace {

using cache::Item;
using cache::Set;

// The set from the cache (or the hub); nothing without a valid login.
std::vector<Item> fleetItems(Set set, std::string_view repository = {}) {
  if (auth::LoginRequired()) return {};
  auto fleet = cache::FleetCache::ForCurrentProfile();
  if (!fleet) return {};
  return fleet->Fetch(set, repository, kHubBound);
}

bool hasControl(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

// One answer line: the hub's texts must not break it into more lines or
// fields, so a value with a control character is left out and a description
// has them turned into blanks.
std::optional<std::string> candidate(const std::string& value, std::string description) {
  if (value.empty() || hasControl(value)) return std::nullopt;
  std::replace_if(
      description.begin(), description.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; }, ' ');
  return description.empty() ? value : value + "\t" + description;
}

// Identifiers described by their names, or names described by their identifiers.
cli::ValueCompleter fleetValues(Set set, bool byName) {
  return [set, byName](const std::string&) {
    cli::Completion completion{{}, true};
    std::set<std::string> offered;
    for (const auto& item : fleetItems(set)) {
      const std::string& value = byName ? item.description : item.value;
      const std::string& description = byName ? item.value : item.description;
      // Names need not be unique; the first of a name is enough to type it.
      auto line = candidate(value, description);
      if (line && offered.insert(value).second) completion.candidates.push_back(*line);
    }
    return completion;
  };
}

}  // namespace

cli::ValueCompleter DeviceIds() { return fleetValues(Set::Devices, false); }
cli::ValueCompleter DeviceNames() { return fleetValues(Set::Devices, true); }
cli::ValueCompleter GroupIds() { return fleetValues(Set::Groups, false); }
cli::ValueCompleter GroupNames() { return fleetValues(Set::Groups, true); }

cli::ValueCompleter Repositories() { return fleetValues(Set::Repositories, false); }

cli::ValueCompleter ImageReferences() {
  return [](const std::string& toComplete) {
    cli::Completion completion{{}, true};
    const size_t colon = toComplete.find(':');
    if (colon == std::string::npos) {
      for (const auto& item : fleetItems(Set::Repositories)) {
        if (auto line = candidate(item.value + ":", "")) completion.candidates.push_back(*line);
      }
      completion.noSpace = true;
      return completion;
    }
    const std::string repository = toComplete.substr(0, colon);
    for (const auto& item : fleetItems(Set::Tags, repository))
      completion.candidates.push_back(repository + ":" + item.value);
    return completion;
  };
}

cli::ValueCompleter BuiltImages() {
  return [](const std::string&) {
    cli::Completion completion{{}, true};
    completion.noSpace = true;
    auto store = image::ImageStoreDirectory();
    if (!store) return completion;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(*store, ec)) {
      const std::string name = entry.path().filename().string();
      if (entry.is_directory(ec) && image::IsValidImageName(name)) completion.candidates.push_back(name + ":");
    }
    std::sort(completion.candidates.begin(), completion.candidates.end());
    return completion;
  };
}

}  // namespace kesu::cmd::shared
