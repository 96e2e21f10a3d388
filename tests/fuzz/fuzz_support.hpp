// Helpers shared by the fuzz targets. A target reports a broken property by
// aborting, which both the fuzzing engine and the replay program see as a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace kesu::fuzz {

inline std::string_view AsText(const uint8_t* data, size_t size) { return {reinterpret_cast<const char*>(data), size}; }

[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "fuzz property broken: %s\n", what);
  std::abort();
}

inline void Check(bool holds, const char* what) {
  if (!holds) Fail(what);
}

// A fresh, empty home directory for the process (in memory when /dev/shm
// exists, since targets that write files would otherwise wait on the disk).
// HOME (and the cache folder) point at it from the first call on.
const std::string& FuzzHome();

}  // namespace kesu::fuzz
