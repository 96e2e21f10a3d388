// What shell completion offers for the values that name things of the fleet:
// devices, groups, repositories and their tags from the fleet cache (for the
// logged-in profile only: with an expired token nothing), and the images
// built in the image store. Never prints, never prompts, never blocks longer
// than kHubBound.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "cli/command.hpp"

namespace kesu::cmd::shared {

inline constexpr std::chrono::milliseconds kHubBound{1000};

cli::ValueCompleter DeviceIds();     // "id<TAB>name"
cli::ValueCompleter DeviceNames();   // "name<TAB>id"
cli::ValueCompleter GroupIds();      // "id<TAB>name"
cli::ValueCompleter GroupNames();    // "name<TAB>id"
cli::ValueCompleter Repositories();  // "repo"
// An image reference: "repo:" (the value goes on), then after "repo:" its tags as "repo:tag".
cli::ValueCompleter ImageReferences();
// The images built in the image store, as "name:" (the tag is the user's to type).
cli::ValueCompleter BuiltImages();
// Definition and configuration files: .yaml, .yml and .json files (and folders).
inline const std::vector<std::string> kDefinitionFileExtensions = {"yaml", "yml", "json"};

}  // namespace kesu::cmd::shared
