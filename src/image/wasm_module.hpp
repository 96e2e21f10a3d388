// Decoding a WebAssembly module: its imported and exported functions, after
// validation with the feature set that devices support.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace kesu::image {

struct ImportedFunction {
  std::string Module;
  std::string Function;
};

struct ExportedFunction {
  std::string Name;
  // The pair under which the function was imported; both empty for a
  // function the module defines itself.
  std::string Module;
  std::string Function;
};

struct DecodedModule {
  std::vector<ImportedFunction> Imports;  // function imports, in import-section order
  std::vector<ExportedFunction> Exports;  // function exports, in export-section order
};

// Decodes and validates `bytes` with bulk memory, sign extension and threads
// enabled and every other post-1.0 feature disabled. The error is the
// decoder's own description of the first problems found. Function bodies are
// checked on `threads` threads (0: one per core when the code section is
// large); the outcome is the same for any number. `fd`, when not -1, is an
// open file whose first bytes are `bytes` (which may be a mapping of it): the
// large parts are then read through it, and `bytes` is hardly touched.
// `splitEveryRun`, for tests: every thread's share of the bodies is cut in
// two at once and the second part checked as a share of its own, as when a
// thread falls behind the others.
std::expected<DecodedModule, std::string> DecodeWasmModule(std::string_view bytes, unsigned threads = 0, int fd = -1,
                                                           bool splitEveryRun = false);

}  // namespace kesu::image
