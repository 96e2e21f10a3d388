// An image reference as typed: IMAGE_NAME or IMAGE_NAME:TAG.
#pragma once

#include <string>
#include <string_view>

namespace kesu::cmd::shared {

struct RegistryReference {
  std::string name;     // before the first ":"
  std::string tag;      // after it; a second ":" stays in the tag
  bool hasTag = false;  // a ":" was present (the tag may still be empty)
};

inline RegistryReference SplitRegistryReference(std::string_view reference) {
  const size_t colon = reference.find(':');
  if (colon == std::string_view::npos) return {std::string(reference), "", false};
  return {std::string(reference.substr(0, colon)), std::string(reference.substr(colon + 1)), true};
}

}  // namespace kesu::cmd::shared
