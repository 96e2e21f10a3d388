// The rule every image name follows: "^[a-zA-Z0-9_-]{3,}$". A name that
// passes is a plain path segment (no separator, no dot), so it can be joined
// to the image store directory safely.
#pragma once

#include <string_view>

#include "util/ascii.hpp"

namespace kesu::image {

inline bool IsValidImageName(std::string_view name) {
  if (name.size() < 3) return false;
  for (char c : name) {
    if (!util::IsAsciiAlnum(c) && c != '_' && c != '-') return false;
  }
  return true;
}

}  // namespace kesu::image
