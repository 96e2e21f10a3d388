// Decoding a WebAssembly module: its imported and exported functions, after
// validation with the feature set that devices support.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image/code_runs.hpp"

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

// Decodes and validates `module` with bulk memory, sign extension and threads
// enabled and every other post-1.0 feature disabled (threads that end before
// this returns; nothing else of the process is changed). The bodies are
// first given to the fast body checker (DecodeProvenValid); when it is not
// sure of one, the decoder reads the whole module, its bodies on as many
// threads as the module has shares. The error is one line: the decoder's
// description of the first problem, with its byte offset, and for an
// instruction of a feature devices lack, what to build the module without.
// The outcome is the same for any number of threads and with or without the
// fast checker (`fastBodies`, for tests). `splitEveryRun`, for tests: every
// share is cut in two at once and its second part checked as a run of its
// own, as when a thread falls behind the others.
std::expected<DecodedModule, std::string> DecodeWasmModule(const ModuleBytes& module, bool splitEveryRun = false,
                                                           bool fastBodies = true);

// As above for a module whose bytes the decoder may move into shares for
// threads of its own (ModuleBytes::Split) when the fast checker is not sure
// of it, as many as CheckingThreads allows; `beforeSplit` runs first, and
// whatever reads the module's bytes beside the check must be done by its end.
std::expected<DecodedModule, std::string> DecodeWasmModule(ModuleBytes& module,
                                                           const std::function<void()>& beforeSplit);

// As above for a copy of `bytes`, cut into shares for `threads` decoder
// threads (0 or 1: kept whole).
std::expected<DecodedModule, std::string> DecodeWasmModule(std::string_view bytes, unsigned threads = 0,
                                                           bool splitEveryRun = false, bool fastBodies = true);

// The module's imports and exports when the decoder finds all but the bodies
// valid and the fast body checker proves every body valid, on up to
// `threads` threads (0: FastCheckingThreads on the processors this process
// may use); nothing when either is not sure. Never a value for a module the
// decoder refuses.
std::optional<DecodedModule> DecodeProvenValid(const ModuleBytes& module, unsigned threads = 0);

}  // namespace kesu::image
