#include "cmd/shared/fleet_values.hpp"

#include <filesystem>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "auth/auth.hpp"
#include "cache/fleet_cache.hpp"
#include "image/image_name.hpp"
#include "image/image_store.hpp"
#include "util/ascii.hpp"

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

// The same, each item handed to `visit` as it is read.
void eachFleetItem(Set set, const cache::ItemVisitor& visit) {
  if (auth::LoginRequired()) return;
  auto fleet = cache::FleetCache::ForCurrentProfile();
  if (fleet) fleet->FetchEach(set, {}, kHubBound, visit);
}

// The length of the control character (C0, DEL, or C1 in its UTF-8 form) at
// `i`, or 0.
size_t controlAt(std::string_view text, size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x20 || c == 0x7f) return 1;
  if (c == 0xC2 && i + 1 < text.size()) {
    const auto next = static_cast<unsigned char>(text[i + 1]);
    if (next >= 0x80 && next <= 0x9F) return 2;
  }
  return 0;
}

bool hasControl(std::string_view text) {
  // Most texts have none of the bytes a control starts with: checked
  // eight at a time, then looked at closely when one is there.
  if (!util::HasByteOf(text, 0x7F, 0xC2, false)) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (controlAt(text, i) != 0) return true;
  }
  return false;
}

// One answer line, made in `line`: the hub's texts must not break it into
// more lines or fields nor drive the terminal the shell shows it on, so a
// value with a control character is left out (false) and a description has
// each of them turned into a blank.
bool makeCandidate(std::string& line, std::string_view value, std::string_view description) {
  if (value.empty() || hasControl(value)) return false;
  line.assign(value);
  if (description.empty()) return true;
  line += '\t';
  if (!hasControl(description)) {
    line += description;
    return true;
  }
  for (size_t i = 0; i < description.size();) {
    const size_t control = controlAt(description, i);
    line += control != 0 ? ' ' : description[i];
    i += control != 0 ? control : 1;
  }
  return true;
}

// Identifiers described by their names, or names described by their
// identifiers, made while the answer is written (a fleet holds thousands).
cli::ValueCompleter fleetValues(Set set, bool byName) {
  return [set, byName](const std::string& toComplete) {
    cli::Completion completion{{}, true};
    completion.streamed = [set, byName, toComplete](const cli::CandidateSink& take) {
      std::string line;
      // Names need not be unique; the first of a name is enough to type it.
      // Identifiers are stored once each.
      std::unordered_set<std::string> offered;
      eachFleetItem(set, [&](std::string_view id, std::string_view name) {
        const std::string_view value = byName ? name : id;
        // Most values do not start as typed: left before a line is made (the
        // whole line is held against the word after).
        if (value.substr(0, toComplete.size()) != std::string_view(toComplete).substr(0, value.size())) return;
        if (byName && !offered.emplace(value).second) return;
        if (makeCandidate(line, value, byName ? id : name)) take(line);
      });
    };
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
      std::string line;
      for (auto& item : fleetItems(Set::Repositories)) {
        if (makeCandidate(line, item.value + ':', "")) completion.candidates.push_back(line);
      }
      completion.noSpace = true;
      return completion;
    }
    const std::string repository = toComplete.substr(0, colon);
    std::string line;
    for (const auto& item : fleetItems(Set::Tags, repository)) {
      if (makeCandidate(line, repository + ":" + item.value, "")) completion.candidates.push_back(line);
    }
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
