// How the fleet cache keeps a text within its bounds, one rule for the
// listings read from the hub and for the entries read back from disk.
#pragma once

#include <string_view>

#include "cache/fleet_cache.hpp"

namespace kesu::cache {

// What ends a description that was cut.
inline constexpr std::string_view kCutMark = "…";

// How much of a description longer than kMaxTextBytes is kept before
// kCutMark: the longest start that leaves room for the mark and does not end
// inside a UTF-8 character.
inline size_t KeptLength(std::string_view description) {
  size_t end = kMaxTextBytes - kCutMark.size();
  while (end > 0 && (static_cast<unsigned char>(description[end]) & 0xC0) == 0x80) --end;
  return end;
}

}  // namespace kesu::cache
